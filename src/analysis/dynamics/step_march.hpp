// The march of the step schemes (step_scheme.hpp) and their stability check, templates over what
// holds K and M: time_history.cpp runs them on dense operators, hslm_sweep.cpp on the sparse
// pencil of a sweep.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <Eigen/Core>
#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/dynamics/step_scheme.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"

namespace welv_analysis::dynamics::detail {

// The first n entries of a vector, x read as far as it goes and the rest zero.
inline Eigen::VectorXd to_vec(std::span<const double> x, std::size_t n) {
  Eigen::VectorXd v = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
  for (std::size_t i = 0; i < x.size() && i < n; ++i) v(static_cast<Eigen::Index>(i)) = x[i];
  return v;
}

// The relative margin below the stability limit that an accepted step keeps: a step within it
// of the limit is refused too. The factorisation below decides the sign of 1 - c w_max^2 to the
// rounding of M - c K, orders of magnitude finer than this margin, so no step it accepts can lie
// past the limit.
inline constexpr double kStepMargin = 1e-8;

// A scheme with 2 beta < gamma is stable only for w dt <= 1 / sqrt(gamma / 2 - beta) (2 sqrt 3
// for linear acceleration) at every circular frequency w of the model: a longer step makes the
// response grow without bound, so it is refused before the run. A run without steps is not.
//
// No estimate of w_max decides: with c = (dt (1 + margin) / limit)^2, every eigenvalue w^2 of
// K phi = w^2 M phi lies below 1 / c exactly when M - c K is positive definite (its eigenvalues
// in the metric of M are 1 - c w^2), and a Cholesky factorisation tells. An estimate from below
// (a power iteration) would accept steps just past the limit. A factorisation that succeeds
// proves the bound 1 / c, kept in `lambda_bound` for the next run on the same K and M; only a
// refusal computes w_max, to tell the step that would pass.
//
// factors(c) says whether M - c K factors as positive definite; largest() gives the highest
// eigenvalue w_max^2, or nothing when it cannot be had (the text then names no step).
template <class Factors, class Largest>
std::expected<void, AnalysisError> check_stable_step(std::optional<double>& lambda_bound, double dt,
                                         NewmarkParameters scheme, std::size_t rows,
                                         Factors&& factors, Largest&& largest) {
  const double gap = scheme.gamma / 2.0 - scheme.beta;
  if (!(gap > 0.0) || rows < 2) return {};
  const double limit = 1.0 / std::sqrt(gap);
  const double ratio = dt * (1.0 + kStepMargin) / limit;
  const double c = ratio * ratio;
  if (lambda_bound && c * *lambda_bound <= 1.0) return {};
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  const std::expected<bool, AnalysisError> factored = factors(c);
  if (!factored) return std::unexpected(factored.error());
  if (*factored) {
    const double bound = 1.0 / c;
    lambda_bound = lambda_bound ? std::min(*lambda_bound, bound) : bound;
    return {};
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  std::string text = fmt::format(
      "time_integrate: dt = {} is beyond the stability limit of the scheme: w_max dt must be "
      "<= {}",
      welv_common::Num{dt}, welv_common::Num{limit});
  const std::expected<std::optional<double>, AnalysisError> highest = largest();
  if (!highest) return std::unexpected(highest.error());
  if (*highest && **highest > 0.0) {
    // The step it names keeps twice the margin, so that it passes when given.
    const double omega = std::sqrt(**highest);
    text += fmt::format(" with the highest circular frequency w_max = {} rad/s, so dt <= {}",
                        welv_common::Num{omega},
                        welv_common::Num{limit / omega / (1.0 + 2.0 * kStepMargin)});
  }
  return std::unexpected(unsupported(std::move(text)));
}

// The products of K and M a run gives the march, whatever holds them: `times(a, x, y)` makes
// y := A x, and `times2(a, x0, x1, y0, y1)` y0 := A x0 and y1 := A x1 in one pass over A.
template <class Matrix,
          void (*times)(const Matrix&, const Eigen::VectorXd&, Eigen::VectorXd&),
          void (*times2)(const Matrix&, const Eigen::VectorXd&, const Eigen::VectorXd&,
                         Eigen::VectorXd&, Eigen::VectorXd&)>
struct PencilProducts {
  const Matrix& k;
  const Matrix& m;

  // K u, K uh, M v, M vh, each matrix read once.
  void step(const Eigen::VectorXd& u, const Eigen::VectorXd& uh, const Eigen::VectorXd& v,
            const Eigen::VectorXd& vh, Eigen::VectorXd& ku, Eigen::VectorXd& kw,
            Eigen::VectorXd& mv, Eigen::VectorXd& mw) const {
    times2(k, u, uh, ku, kw);
    times2(m, v, vh, mv, mw);
  }
  // K u and M v.
  void last(const Eigen::VectorXd& u, const Eigen::VectorXd& v, Eigen::VectorXd& ku,
            Eigen::VectorXd& mv) const {
    times(k, u, ku);
    times(m, v, mv);
  }
};

// The march of the scheme in acceleration form, shared by every run whatever holds K and M.
// `ops` gives the products and solves of one run, its damping and step already fixed:
//   ops.n                                  the free-DOF count
//   ops.initial(f, u, v, a)                a := M^-1 (f - C v - K u)
//   ops.products                           the PencilProducts of its K and M
//   ops.solve_effective(r)                 r := K_eff^-1 r
// load(k, f) writes the load of row k (t = k dt) into f; `rows` rows, none meaning a run at
// rest under no load. Each station reached, the initial state first, is handed to
// visit(u, v, a, energy) in order; a station that overflowed is refused, never visited: finite
// loads and a stable step reach it only when their size is beyond any structure.
template <class Ops, class Load, class Visit>
std::expected<void, AnalysisError> march(Ops& ops, double dt, std::size_t rows, std::span<const double> u0,
                             std::span<const double> v0, std::pair<double, double> rayleigh,
                             NewmarkParameters scheme, Load&& load, Visit&& visit) {
  const auto n = static_cast<Eigen::Index>(ops.n);
  const double g = scheme.gamma;
  const double b = scheme.beta;
  const double al = scheme.alpha;
  Eigen::VectorXd u = to_vec(u0, ops.n);
  Eigen::VectorXd v = to_vec(v0, ops.n);
  Eigen::VectorXd f_prev = Eigen::VectorXd::Zero(n);
  if (rows > 0) {
    if (auto ok = load(std::size_t{0}, f_prev); !ok) return ok;
  }
  Eigen::VectorXd a(n);
  ops.initial(f_prev, u, v, a);

  // Each pass over K and M serves two vectors: the energy of the station just reached and the
  // effective load of the next step, C v^ + K u^ = a_R M v^ + K (b_R v^ + u^). A step thus
  // reads each matrix once besides the solve.
  const double a_r = rayleigh.first;
  const double b_r = rayleigh.second;
  Eigen::VectorXd u_k(n), w_k(n), v_m(n), w_m(n);  // K u, K (b_R v^ + u^), M v, M v^
  Eigen::VectorXd ut(n), vt(n), uh(n), vh(n), r(n), f_next(n);
  auto station = [&](bool next) {
    if (next) {
      ut = u + dt * v + ((0.5 - b) * dt * dt) * a;
      vt = v + ((1.0 - g) * dt) * a;
      vh = (1.0 + al) * vt - al * v;
      uh = (1.0 + al) * ut - al * u + b_r * vh;  // u^ with the stiffness part of C v^
      ops.products.step(u, uh, v, vh, u_k, w_k, v_m, w_m);
    } else {
      ops.products.last(u, v, u_k, v_m);
    }
    const double energy = 0.5 * (u.dot(u_k) + v.dot(v_m));
    if (!(std::isfinite(energy) && u.allFinite() && v.allFinite() && a.allFinite())) {
      return false;
    }
    visit(u, v, a, energy);
    return true;
  };
  const auto overflow = [&](std::size_t k) {
    return std::unexpected(unsupported(fmt::format(
        "time_integrate: the response at station {} (t = {}) is not finite: the loads, the "
        "initial state or dt are too large",
        k, welv_common::Num{static_cast<double>(k) * dt})));
  };
  if (!station(rows >= 2)) return overflow(0);
  for (std::size_t step = 0; step + 1 < rows; ++step) {
    if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
    if (auto ok = load(step + 1, f_next); !ok) return ok;
    r = (1.0 + al) * f_next - al * f_prev - a_r * w_m - w_k;
    ops.solve_effective(r);
    if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
    a = r;
    u = ut + (b * dt * dt) * a;
    v = vt + (g * dt) * a;
    f_prev.swap(f_next);
    if (!station(step + 2 < rows)) return overflow(step + 1);
  }
  return {};
}

}  // namespace welv_analysis::dynamics::detail
