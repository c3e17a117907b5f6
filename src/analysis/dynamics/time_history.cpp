#include "analysis/dynamics/time_history.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "analysis/base/model_check.hpp"
#include "analysis/dynamics/modal.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/assembly_error.hpp"
#include "assembly/mass.hpp"
#include "assembly/structure.hpp"
#include "common/free_memory.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "model/bar.hpp"
#include "model/node.hpp"
#include "solver/cholesky.hpp"
#include "solver/dense_eigen.hpp"
#include "solver/factor.hpp"

namespace welv_analysis::dynamics {

using welv_assembly::kDofsPerNode;

namespace {

using E = AnalysisError;
using Matrix = Eigen::MatrixXd;
using Vec = Eigen::VectorXd;
using welv_assembly::AssemblyError;

// Dense n x n matrices a run holds at once: K, M, the factor of M, C, K_eff and its factor.
// The stability check, before C, holds two more at most (M - c K and its factor, or the
// eigenvalue solve's two).
constexpr std::uint64_t kRunMatrices = 6;

const char* const kIntegrateHint =
    "a linear use of the combined cable stiffness K_comb is not available to the time history";
const char* const kConvoyHint =
    "moving loads about a converged solve_cable_static state are not available";

E assembly(AssemblyError e) { return E{E::Assembly{std::move(e)}}; }
E interrupted() { return E{E::Interrupted{}}; }

// A failed dense factorisation: the stop that was asked for, or the refusal `text`.
E dense_failure(welv_solver::dense::EigenFailure f, const char* text) {
  if (f == welv_solver::dense::EigenFailure::Interrupted) return interrupted();
  return unsupported(text);
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return b != 0 && a > max / b ? max : a * b;
}

// Refuses `matrices` dense n x n matrices plus `values` more doubles when they do not fit; the
// extra values are counted as whole n x n matrices, rounded up. Without dense matrices (a force
// history alone) the order is not the dense solvers' to judge: only the memory counts.
std::expected<void, E> guard(std::uint64_t matrices, std::uint64_t values, std::uint64_t n) {
  const std::uint64_t nn = sat_mul(n, n);
  const std::uint64_t extra = values == 0 ? 0 : sat_add(values / nn, values % nn != 0 ? 1 : 0);
  auto ok = matrices == 0 ? welv_assembly::check_dense_memory(extra, n)
                          : welv_assembly::check_dense_budget(sat_add(matrices, extra), n);
  if (!ok) return std::unexpected(assembly(std::move(ok.error())));
  return {};
}

std::expected<Matrix, E> dense(std::expected<welv_solver::CscMatrix, AssemblyError> sparse) {
  if (!sparse) return std::unexpected(assembly(std::move(sparse.error())));
  auto d = welv_assembly::to_dense(*sparse);
  if (!d) return std::unexpected(assembly(std::move(d.error())));
  return std::move(*d);
}

// Refuses a history of `rows` rows of `n` values that, with the caller's copy of it, would take
// more memory than the system could give. A row costs its values, its vector and the allocator's
// header of its storage.
std::expected<void, E> check_history_memory(std::string_view function, std::uint64_t rows,
                                            std::uint64_t n, const HistoryCopy& copy) {
  constexpr double kRowOverhead = sizeof(std::vector<double>) + 16.0;
  const auto dn = static_cast<double>(n);
  const double per_row = dn * (8.0 + static_cast<double>(copy.per_value)) + kRowOverhead +
                         static_cast<double>(copy.per_row);
  const double bytes = static_cast<double>(rows) * per_row;
  const std::optional<std::uint64_t> avail = welv_common::available_memory();
  if (!avail || !(bytes > static_cast<double>(*avail))) return {};
  return std::unexpected(unsupported(fmt::format(
      "{}: {} rows of {} free DOFs need about {} of memory, more than the {} available", function,
      rows, n, welv_common::memory_text(bytes),
      welv_common::memory_text(static_cast<double>(*avail)))));
}

// A step count within kMaxTimeSteps; checked after the memory guard, which refuses first a
// history that could not be held at all.
std::expected<void, E> check_steps(const char* function, std::uint64_t nsteps) {
  if (nsteps > kMaxTimeSteps) {
    return std::unexpected(unsupported(fmt::format("{}: nsteps must be <= {} (got {})", function,
                                                   kMaxTimeSteps, nsteps)));
  }
  return {};
}

E length_error(const std::string& what, std::size_t got, std::size_t n) {
  return unsupported(
      fmt::format("time_integrate: {} has {} entries, expected {} free DOFs", what, got, n));
}

// Refuses the first entry of x that is not finite. x is `what`, or its row `row` when one is
// given; the row's name is only formatted for a refusal, as a history has up to 10^7 rows.
std::expected<void, E> check_finite(std::string_view what, std::span<const double> x,
                                    std::optional<std::size_t> row = std::nullopt) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i])) {
      const std::string name = row ? fmt::format("{} row {}", what, *row) : std::string(what);
      return std::unexpected(unsupported(fmt::format(
          "time_integrate: {} entry {} is {}, must be finite", name, i, welv_common::Num{x[i]})));
    }
  }
  return {};
}

Vec to_vec(std::span<const double> x, std::size_t n) {
  Vec v = Vec::Zero(static_cast<Eigen::Index>(n));
  for (std::size_t i = 0; i < x.size() && i < n; ++i) v(static_cast<Eigen::Index>(i)) = x[i];
  return v;
}

std::vector<double> to_std(const Vec& v) { return {v.data(), v.data() + v.size()}; }

// y0 = A x0 and y1 = A x1 in one pass over the columns of A: each column is read from memory
// once and used twice while it sits in cache.
void matvec2(const Matrix& a, const Vec& x0, const Vec& x1, Vec& y0, Vec& y1) {
  y0.setZero();
  y1.setZero();
  for (Eigen::Index j = 0; j < a.cols(); ++j) {
    const auto col = a.col(j);
    y0.noalias() += x0(j) * col;
    y1.noalias() += x1(j) * col;
  }
}

// x with L L^T x = b, in place.
void solve_lower(const Matrix& l, Vec& x) {
  l.triangularView<Eigen::Lower>().solveInPlace(x);
  l.triangularView<Eigen::Lower>().transpose().solveInPlace(x);
}

// A time step that is not a positive number has no run: dt = 0 would return the initial state
// at every station, a negative or NaN one a history of no time.
std::expected<void, E> check_step(double dt) {
  if (!(std::isfinite(dt) && dt > 0.0)) {
    return std::unexpected(unsupported(
        fmt::format("time_integrate: dt must be finite and > 0 (got {})", welv_common::Num{dt})));
  }
  return {};
}

// C = alpha M + beta K is a damping only with both coefficients finite and not negative: a
// negative one feeds energy into the modes it acts on, and a NaN or an infinite one leaves no
// matrix to factor.
// Fixed text: users and tests match it exactly; change it only with its tests.
std::expected<void, E> check_rayleigh(std::pair<double, double> rayleigh) {
  const auto [a, b] = rayleigh;
  if (std::isfinite(a) && a >= 0.0 && std::isfinite(b) && b >= 0.0) return {};
  return std::unexpected(unsupported(fmt::format(
      "time_integrate: rayleigh = ({}, {}) refused: alpha and beta of C = alpha M + beta K must "
      "be finite and >= 0 (a negative one feeds energy into the modes); calibrate them on two "
      "modes with rayleigh_from_damping",
      welv_common::Num{a}, welv_common::Num{b})));
}

// The effective matrix of a step, M + (1 + a) gamma dt C + (1 + a) beta dt^2 K, must be finite
// to be factored: each entry is bounded by the same sum over the largest entries of M, C and K,
// so a finite bound clears every entry. A bound that overflows names what makes it: C
// (rayleigh), else the step (dt, a unit slip: dt is in seconds). Judged before any
// factorisation.
// Fixed texts: users and tests match these exactly; change them only with their tests.
// k_max and m_max are the largest magnitudes among the entries of K and M.
std::expected<void, E> check_effective_matrix(double k_max, double m_max, double dt,
                                              std::pair<double, double> rayleigh,
                                              NewmarkParameters scheme) {
  const double c_max = rayleigh.first * m_max + rayleigh.second * k_max;
  if (!std::isfinite(c_max)) {
    return std::unexpected(unsupported(fmt::format(
        "time_integrate: rayleigh = ({}, {}) refused: C = alpha M + beta K overflows the "
        "floating-point range on this model; give alpha in 1/s and beta in s, as "
        "rayleigh_from_damping returns them",
        welv_common::Num{rayleigh.first}, welv_common::Num{rayleigh.second})));
  }
  const double a = 1.0 + scheme.alpha;
  const double bound = m_max + a * scheme.gamma * dt * c_max + a * scheme.beta * dt * dt * k_max;
  if (!std::isfinite(bound)) {
    return std::unexpected(unsupported(fmt::format(
        "time_integrate: dt = {} refused: the step's effective matrix M + gamma dt C + beta dt^2 "
        "K overflows the floating-point range on this model; give dt in seconds, a fraction of "
        "the shortest period of interest",
        welv_common::Num{dt})));
  }
  return {};
}

std::expected<void, E> check_effective_matrix(const DynamicOperators& ops, double dt,
                                              std::pair<double, double> rayleigh,
                                              NewmarkParameters scheme) {
  return check_effective_matrix(ops.k.cwiseAbs().maxCoeff(), ops.m.cwiseAbs().maxCoeff(), dt,
                                rayleigh, scheme);
}

// The relative margin below the stability limit that an accepted step keeps: a step within it
// of the limit is refused too. The factorisation below decides the sign of 1 - c w_max^2 to the
// rounding of M - c K, orders of magnitude finer than this margin, so no step it accepts can lie
// past the limit.
constexpr double kStepMargin = 1e-8;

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
std::expected<void, E> check_stable_step(std::optional<double>& lambda_bound, double dt,
                                         NewmarkParameters scheme, std::size_t rows,
                                         Factors&& factors, Largest&& largest) {
  const double gap = scheme.gamma / 2.0 - scheme.beta;
  if (!(gap > 0.0) || rows < 2) return {};
  const double limit = 1.0 / std::sqrt(gap);
  const double ratio = dt * (1.0 + kStepMargin) / limit;
  const double c = ratio * ratio;
  if (lambda_bound && c * *lambda_bound <= 1.0) return {};
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  const std::expected<bool, E> factored = factors(c);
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
  const std::expected<std::optional<double>, E> highest = largest();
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

// The highest eigenvalue of the dense pencil (K, M), by the dense eigenvalue solve.
std::expected<std::optional<double>, E> largest_eigenvalue(const Matrix& k, const Matrix& m) {
  const auto values = welv_solver::dense::generalized_eigenvalues_sym(k, m);
  if (!values && values.error() == welv_solver::dense::EigenFailure::Interrupted) {
    return std::unexpected(interrupted());
  }
  if (!values || values->empty()) return std::optional<double>{};
  return std::optional<double>{values->back()};
}

std::expected<void, E> check_stable_step(DynamicOperators& ops, double dt,
                                         NewmarkParameters scheme, std::size_t rows) {
  const auto factors = [&](double c) -> std::expected<bool, E> {
    // c K overflows only for a step far beyond any limit: the non-finite matrix then fails the
    // factorisation and the step is refused, as it must be.
    const Matrix shifted = ops.m - c * ops.k;
    const auto factor = welv_solver::dense::cholesky_lower(shifted);
    if (factor) return true;
    if (factor.error() == welv_solver::dense::EigenFailure::Interrupted) {
      return std::unexpected(interrupted());
    }
    return false;
  };
  return check_stable_step(ops.lambda_bound, dt, scheme, rows, factors,
                           [&] { return largest_eigenvalue(ops.k, ops.m); });
}

struct Validated {
  const welv_model::ValidatedModel& vm;
  welv_assembly::DofMap dofs;
};

// The validated model with its DOF numbering.
std::expected<Validated, E> numbered(const welv_model::ValidatedModel& vm) {
  auto dofs = welv_assembly::DofMap::build(vm);
  if (!dofs) return std::unexpected(assembly(std::move(dofs.error())));
  return Validated{vm, std::move(*dofs)};
}

std::expected<void, E> check_integrable(const welv_model::Model& model) {
  if (!model.cable_elements.empty()) {
    return std::unexpected(
        E{E::CableRegimeReject{"linear time-history integration (Newmark/HHT)", kIntegrateHint}});
  }
  return {};
}

std::expected<DynamicOperators, E> operators_on(const welv_model::ValidatedModel& vm,
                                                std::uint64_t rows) {
  auto v = numbered(vm);
  if (!v) return std::unexpected(std::move(v.error()));
  const std::uint64_t n = v->dofs.n_free;
  // The history keeps u, v and a at every station.
  const std::uint64_t stored = sat_mul(3, sat_mul(std::max<std::uint64_t>(rows, 1), n));
  if (auto ok = guard(kRunMatrices, stored, n); !ok) return std::unexpected(ok.error());
  auto s = welv_assembly::build_structure(v->vm);
  if (!s) return std::unexpected(assembly(std::move(s.error())));
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  auto k = dense(welv_assembly::linear_stiffness(*s));
  if (!k) return std::unexpected(std::move(k.error()));
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  auto m = dense(welv_assembly::assemble_mass(s->bars, s->dofs, s->rotations));
  if (!m) return std::unexpected(std::move(m.error()));
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  return DynamicOperators{s->dofs.n_free, std::move(*k), std::move(*m), Matrix{}, std::nullopt};
}

}  // namespace

std::expected<DynamicOperators, E> dynamic_operators(const welv_model::ValidatedModel& model,
                                                     std::uint64_t rows) {
  return on_validated(model, check_integrable, [&](const welv_model::ValidatedModel& vm) {
    return operators_on(vm, rows);
  });
}

std::expected<void, E> factor_mass(DynamicOperators& ops) {
  auto l = welv_solver::dense::cholesky_lower(ops.m);
  if (!l) {
    return std::unexpected(
        dense_failure(l.error(), "time_integrate: mass matrix not positive-definite"));
  }
  ops.m_factor = std::move(*l);
  return {};
}

namespace {

// The march of the scheme in acceleration form, shared by every run whatever holds K and M.
// `ops` gives the products and solves of one run, its damping and step already fixed:
//   ops.n                                  the free-DOF count
//   ops.initial(f, u, v, a)                a := M^-1 (f - C v - K u)
//   ops.products(u, uh, v, vh, ku, kw, mv, mw)  K u, K uh, M v, M vh, each matrix read once
//   ops.last_products(u, v, ku, mv)        K u and M v
//   ops.solve_effective(r)                 r := K_eff^-1 r
// load(k, f) writes the load of row k (t = k dt) into f; `rows` rows, none meaning a run at
// rest under no load. Each station reached, the initial state first, is handed to
// visit(u, v, a, energy) in order; a station that overflowed is refused, never visited: finite
// loads and a stable step reach it only when their size is beyond any structure.
template <class Ops, class Load, class Visit>
std::expected<void, E> march(Ops& ops, double dt, std::size_t rows, std::span<const double> u0,
                             std::span<const double> v0, std::pair<double, double> rayleigh,
                             NewmarkParameters scheme, Load&& load, Visit&& visit) {
  const auto n = static_cast<Eigen::Index>(ops.n);
  const double g = scheme.gamma;
  const double b = scheme.beta;
  const double al = scheme.alpha;
  Vec u = to_vec(u0, ops.n);
  Vec v = to_vec(v0, ops.n);
  Vec f_prev = Vec::Zero(n);
  if (rows > 0) {
    if (auto ok = load(std::size_t{0}, f_prev); !ok) return ok;
  }
  Vec a(n);
  ops.initial(f_prev, u, v, a);

  // Each pass over K and M serves two vectors: the energy of the station just reached and the
  // effective load of the next step, C v^ + K u^ = a_R M v^ + K (b_R v^ + u^). A step thus
  // reads each matrix once besides the solve.
  const double a_r = rayleigh.first;
  const double b_r = rayleigh.second;
  Vec u_k(n), w_k(n), v_m(n), w_m(n);  // K u, K (b_R v^ + u^), M v, M v^
  Vec ut(n), vt(n), uh(n), vh(n), r(n), f_next(n);
  auto station = [&](bool next) {
    if (next) {
      ut = u + dt * v + ((0.5 - b) * dt * dt) * a;
      vt = v + ((1.0 - g) * dt) * a;
      vh = (1.0 + al) * vt - al * v;
      uh = (1.0 + al) * ut - al * u + b_r * vh;  // u^ with the stiffness part of C v^
      ops.products(u, uh, v, vh, u_k, w_k, v_m, w_m);
    } else {
      ops.last_products(u, v, u_k, v_m);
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

// One run on dense operators: C and the factor of K_eff beside the operators' K, M and factor
// of M.
struct DenseRun {
  const DynamicOperators& ops;
  std::size_t n;
  Matrix c;
  Matrix effective_factor;

  void initial(const Vec& f, const Vec& u, const Vec& v, Vec& a) const {
    a = f - c * v - ops.k * u;
    solve_lower(ops.m_factor, a);
  }
  void products(const Vec& u, const Vec& uh, const Vec& v, const Vec& vh, Vec& ku, Vec& kw,
                Vec& mv, Vec& mw) const {
    matvec2(ops.k, u, uh, ku, kw);
    matvec2(ops.m, v, vh, mv, mw);
  }
  void last_products(const Vec& u, const Vec& v, Vec& ku, Vec& mv) const {
    ku.noalias() = ops.k * u;
    mv.noalias() = ops.m * v;
  }
  void solve_effective(Vec& r) const { solve_lower(effective_factor, r); }
};

}  // namespace

std::expected<TimeHistory, E> integrate(DynamicOperators& ops, double dt,
                                        std::span<const std::vector<double>> force,
                                        std::span<const double> u0, std::span<const double> v0,
                                        std::pair<double, double> rayleigh,
                                        NewmarkParameters scheme) {
  if (auto ok = check_step(dt); !ok) return std::unexpected(ok.error());
  if (auto ok = check_rayleigh(rayleigh); !ok) return std::unexpected(ok.error());
  if (auto ok = check_effective_matrix(ops, dt, rayleigh, scheme); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_stable_step(ops, dt, scheme, force.size()); !ok) {
    return std::unexpected(ok.error());
  }
  const double g = scheme.gamma;
  const double b = scheme.beta;
  const double al = scheme.alpha;
  // Each pass over the dense matrices takes a noticeable time on a large model: the stop
  // request is looked at between them.
  DenseRun run{ops, ops.n, rayleigh.first * ops.m + rayleigh.second * ops.k, Matrix{}};
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  {
    Matrix keff = ops.m + ((1.0 + al) * g * dt) * run.c + ((1.0 + al) * b * dt * dt) * ops.k;
    if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
    auto lk = welv_solver::dense::cholesky_lower(keff);
    if (!lk) {
      return std::unexpected(
          dense_failure(lk.error(), "time_integrate: effective matrix not positive-definite"));
    }
    run.effective_factor = std::move(*lk);
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());

  const std::size_t stations = std::max<std::size_t>(force.size(), 1);
  TimeHistory h;
  h.dt = dt;
  h.displacements.reserve(stations);
  h.velocities.reserve(stations);
  h.accelerations.reserve(stations);
  h.energy.reserve(stations);
  const auto load = [&](std::size_t k, Vec& f) -> std::expected<void, E> {
    f = to_vec(force[k], ops.n);
    return {};
  };
  const auto keep = [&](const Vec& u, const Vec& v, const Vec& a, double energy) {
    h.displacements.push_back(to_std(u));
    h.velocities.push_back(to_std(v));
    h.accelerations.push_back(to_std(a));
    h.energy.push_back(energy);
  };
  if (auto ok = march(run, dt, force.size(), u0, v0, rayleigh, scheme, load, keep); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return h;
}

namespace {

// The row count of a force history and the lengths of u0 and v0 (empty, or one entry per free
// DOF) on n free DOFs.
std::expected<void, E> check_sizes(std::size_t n, std::size_t rows, std::size_t u0,
                                   std::size_t v0) {
  if (rows > kMaxTimeSteps + 1) {
    return std::unexpected(unsupported(fmt::format(
        "time_integrate: force has {} rows, must be <= {} ({} steps)", rows, kMaxTimeSteps + 1,
        kMaxTimeSteps)));
  }
  if (u0 != 0 && u0 != n) return std::unexpected(length_error("u0", u0, n));
  if (v0 != 0 && v0 != n) return std::unexpected(length_error("v0", v0, n));
  return {};
}

}  // namespace

std::expected<std::size_t, E> check_history_sizes(const welv_model::ValidatedModel& model,
                                                  std::size_t rows, std::size_t u0,
                                                  std::size_t v0, const HistoryCopy& copy) {
  auto v = numbered(model);
  if (!v) return std::unexpected(std::move(v.error()));
  const std::uint64_t n = v->dofs.n_free;
  // The force rows read and the three histories kept (u, v, a), then the caller's copy of the
  // histories, counted in doubles.
  const std::uint64_t stations = std::max<std::uint64_t>(rows, 1);
  const std::uint64_t copied = sat_mul(
      3, sat_add(sat_mul(sat_mul(stations, n), copy.per_value), sat_mul(stations, copy.per_row)));
  const std::uint64_t values = sat_add(sat_mul(4, sat_mul(stations, n)), copied / 8);
  if (auto ok = guard(kRunMatrices, values, n); !ok) return std::unexpected(ok.error());
  if (auto ok = check_sizes(n, rows, u0, v0); !ok) return std::unexpected(ok.error());
  return n;
}

std::expected<void, E> check_force_row(std::size_t row, std::size_t entries, std::size_t n) {
  if (entries != n) {
    return std::unexpected(length_error(fmt::format("force row {}", row), entries, n));
  }
  return {};
}

namespace {

// The run on the operators of the model, once their refusals have been judged.
std::expected<TimeHistory, E> integrate_on(std::expected<DynamicOperators, E> ops, double dt,
                                           std::span<const std::vector<double>> force,
                                           std::span<const double> u0,
                                           std::span<const double> v0,
                                           std::pair<double, double> rayleigh,
                                           NewmarkParameters scheme) {
  if (!ops) return std::unexpected(std::move(ops.error()));
  const std::size_t n = ops->n;
  if (auto ok = check_sizes(n, force.size(), u0.size(), v0.size()); !ok) {
    return std::unexpected(ok.error());
  }
  for (std::size_t i = 0; i < force.size(); ++i) {
    if (auto ok = check_force_row(i, force[i].size(), n); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = check_finite("u0", u0); !ok) return std::unexpected(ok.error());
  if (auto ok = check_finite("v0", v0); !ok) return std::unexpected(ok.error());
  for (std::size_t i = 0; i < force.size(); ++i) {
    if (i % 256 == 0 && welv_common::interrupt_requested()) return std::unexpected(interrupted());
    if (auto ok = check_finite("force", force[i], i); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  // The step and the damping are judged on the matrices before the mass is factored.
  if (auto ok = check_effective_matrix(*ops, dt, rayleigh, scheme); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = factor_mass(*ops); !ok) return std::unexpected(ok.error());
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  return integrate(*ops, dt, force, u0, v0, rayleigh, scheme);
}

}  // namespace

std::expected<void, E> check_time_integration_arguments(const welv_model::Model& model,
                                                        double dt,
                                                        std::pair<double, double> rayleigh) {
  if (auto ok = check_integrable(model); !ok) return ok;
  if (auto ok = check_step(dt); !ok) return ok;
  return check_rayleigh(rayleigh);
}

std::expected<TimeHistory, E> time_integrate(const welv_model::ValidatedModel& model, double dt,
                                             std::span<const std::vector<double>> force,
                                             std::span<const double> u0,
                                             std::span<const double> v0,
                                             std::pair<double, double> rayleigh,
                                             NewmarkParameters scheme) {
  return integrate_on(dynamic_operators(model, force.size()), dt, force, u0, v0, rayleigh,
                      scheme);
}

// ------------------------------------------------------------------------ force histories

namespace {

std::expected<void, E> check_seismic_force_history(std::uint64_t dir) {
  if (dir >= 6) {
    return std::unexpected(unsupported(fmt::format(
        "seismic_force_history dir={} must be a global direction in 0..6", dir)));
  }
  return {};
}

std::expected<ForceHistory, E> seismic_force_history_on(const welv_model::ValidatedModel& vm,
                                                        std::uint64_t dir,
                                                        std::span<const double> accel,
                                                        const HistoryCopy& copy) {
  const welv_model::Model& model = vm.model;
  auto v = numbered(vm);
  if (!v) return std::unexpected(std::move(v.error()));
  const std::uint64_t n = v->dofs.n_free;
  if (auto ok = check_history_memory("seismic_force_history", accel.size(), n, copy); !ok) {
    return std::unexpected(ok.error());
  }
  const auto rotations = welv_assembly::node_rotations(v->vm);
  const auto bars = welv_assembly::bar_kinematics(v->vm, rotations);
  // M r by the sparse mass (both triangles stored): a dense M would cost n^2 doubles for one
  // product.
  auto m = welv_assembly::assemble_mass(bars, v->dofs, rotations);
  if (!m) return std::unexpected(assembly(std::move(m.error())));
  const std::vector<double> r = rigid_body_influence(model.nodes, v->dofs, rotations, dir);
  std::vector<double> mr;
  sparse_matvec(*m, r, mr);
  ForceHistory rows;
  rows.reserve(accel.size());
  for (std::size_t k = 0; k < accel.size(); ++k) {
    if (k % welv_common::kPollEvery == 0 && welv_common::interrupt_requested()) {
      return std::unexpected(interrupted());
    }
    std::vector<double> row(n);
    for (std::size_t i = 0; i < n; ++i) row[i] = -mr[i] * accel[k];
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::expected<void, E> check_seismic_force_arguments(std::uint64_t dir) {
  return check_seismic_force_history(dir);
}

std::expected<ForceHistory, E> seismic_force_history(const welv_model::ValidatedModel& model,
                                                     std::uint64_t dir,
                                                     std::span<const double> accel,
                                                     const HistoryCopy& copy) {
  return on_validated(
      model, [&](const welv_model::Model&) { return check_seismic_force_history(dir); },
      [&](const welv_model::ValidatedModel& vm) {
        return seismic_force_history_on(vm, dir, accel, copy);
      });
}

namespace {

std::expected<void, E> check_harmonic_force_history(std::uint64_t comp) {
  if (comp >= 6) {
    return std::unexpected(unsupported(fmt::format(
        "harmonic_force_history: comp {} must be a DOF in 0..6 (full_dof would alias the next "
        "node)",
        comp)));
  }
  return {};
}

std::expected<ForceHistory, E> harmonic_force_history_on(const welv_model::ValidatedModel& vm,
                                                         welv_model::Id node, std::uint64_t comp,
                                                         std::uint64_t nsteps, double amplitude,
                                                         double omega, double dt,
                                                         const HistoryCopy& copy) {
  auto v = numbered(vm);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto pos = welv_model::lookup(v->vm.index.nodes, node);
  if (!pos) {
    return std::unexpected(unsupported(fmt::format("harmonic_force_history: missing node {}",
                                                   node)));
  }
  const auto eq = v->dofs.eq[kDofsPerNode * *pos + comp];
  if (!eq) {
    return std::unexpected(unsupported(fmt::format(
        "harmonic_force_history: DOF (node {}, comp {}) is blocked", node, comp)));
  }
  const std::uint64_t n = v->dofs.n_free;
  if (auto ok = guard(0, sat_mul(sat_add(nsteps, 1), n), n); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_steps("harmonic_force_history", nsteps); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_history_memory("harmonic_force_history", nsteps + 1, n, copy); !ok) {
    return std::unexpected(ok.error());
  }
  ForceHistory rows;
  rows.reserve(nsteps + 1);
  const double wdt = omega * dt;
  for (std::uint64_t k = 0; k <= nsteps; ++k) {
    if (k % welv_common::kPollEvery == 0 && welv_common::interrupt_requested()) {
      return std::unexpected(interrupted());
    }
    std::vector<double> row(n, 0.0);
    // Row 0 is the load at t = 0: zero even for an infinite amplitude or a NaN step.
    if (k > 0) row[*eq] = amplitude * std::sin(static_cast<double>(k) * wdt);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::expected<void, E> check_harmonic_force_arguments(std::uint64_t comp) {
  return check_harmonic_force_history(comp);
}

std::expected<ForceHistory, E> harmonic_force_history(
    const welv_model::ValidatedModel& model, welv_model::Id node, std::uint64_t comp,
    std::uint64_t nsteps, double amplitude, double omega, double dt, const HistoryCopy& copy) {
  return on_validated(
      model, [&](const welv_model::Model&) { return check_harmonic_force_history(comp); },
      [&](const welv_model::ValidatedModel& vm) {
        return harmonic_force_history_on(vm, node, comp, nsteps, amplitude, omega, dt, copy);
      });
}

namespace {

std::expected<void, E> check_moving_convoy_force_history(const welv_model::Model& model,
                                                         std::uint64_t comp) {
  if (comp >= 6) {
    return std::unexpected(unsupported(
        fmt::format("moving_convoy_force_history: comp {} must be a DOF in 0..6", comp)));
  }
  if (!model.cable_elements.empty()) {
    return std::unexpected(E{E::CableRegimeReject{"moving-convoy dynamic excitation",
                                                  kConvoyHint}});
  }
  return {};
}

// A convoy laid on a path, ready to give the load of any position of its reference: the
// stations' arc lengths, their equations along `comp` (none where blocked) and the extent
// [lo, hi) of path each station gathers a uniform load from (halfway to its neighbours).
struct ConvoyOnPath {
  const Convoy& convoy;
  std::vector<double> s;
  std::vector<std::optional<std::size_t>> eq;
  std::vector<double> lo;
  std::vector<double> hi;
};

// Refuses a station of an unknown node or of a coordinate that is not finite, an axle or a
// segment that is not finite, and stations that do not ascend.
std::expected<ConvoyOnPath, E> convoy_on_path(const Validated& v,
                                              std::span<const PathStation> path,
                                              const Convoy& convoy, std::uint64_t comp) {
  ConvoyOnPath out{convoy, {}, {}, {}, {}};
  std::vector<double>& s = out.s;
  s.reserve(path.size());
  out.eq.reserve(path.size());
  for (const PathStation& st : path) {
    const auto pos = welv_model::lookup(v.vm.index.nodes, st.node);
    if (!pos) {
      return std::unexpected(
          unsupported(fmt::format("moving_convoy_force_history: missing node {}", st.node)));
    }
    if (!std::isfinite(st.s)) {
      return std::unexpected(unsupported(fmt::format(
          "moving_convoy_force_history: path station {} (node {}) has s = {}, must be finite",
          s.size(), st.node, welv_common::Num{st.s})));
    }
    s.push_back(st.s);
    out.eq.push_back(v.dofs.eq[kDofsPerNode * *pos + comp]);
  }
  for (std::size_t i = 0; i < convoy.axles.size(); ++i) {
    const auto [offset, p] = convoy.axles[i];
    if (!std::isfinite(offset) || !std::isfinite(p)) {
      return std::unexpected(unsupported(fmt::format(
          "moving_convoy_force_history: axle {} (offset {}, load {}) must be finite", i,
          welv_common::Num{offset}, welv_common::Num{p})));
    }
  }
  for (std::size_t i = 0; i < convoy.segments.size(); ++i) {
    const Convoy::Segment& seg = convoy.segments[i];
    if (!std::isfinite(seg.start) || !std::isfinite(seg.length) || !std::isfinite(seg.total)) {
      return std::unexpected(unsupported(fmt::format(
          "moving_convoy_force_history: segment {} (start {}, length {}, total {}) must be "
          "finite",
          i, welv_common::Num{seg.start}, welv_common::Num{seg.length},
          welv_common::Num{seg.total})));
    }
  }
  for (std::size_t c = 1; c < s.size(); ++c) {
    if (!(s[c - 1] < s[c])) {
      return std::unexpected(unsupported(
          "moving_convoy_force_history: path stations must be strictly ascending in s"));
    }
  }
  const std::size_t ns = s.size();
  out.lo.resize(ns);
  out.hi.resize(ns);
  for (std::size_t c = 0; c < ns; ++c) {
    out.lo[c] = c == 0 ? s[0] : (s[c - 1] + s[c]) / 2.0;
    out.hi[c] = c + 1 == ns ? s[c] : (s[c] + s[c + 1]) / 2.0;
  }
  return out;
}

// Adds the convoy's loads at step k, its reference at r, to `row` (free-DOF values, zero on
// entry): an axle between two stations is shared by the lever rule, a segment's uniform load
// gathered by each station from its extent. Axles off the path load nothing. Refuses an axle
// whose position is not finite (the reference r is).
template <class Row>
std::expected<void, E> add_convoy_loads(const ConvoyOnPath& on, std::uint64_t k, double r,
                                        Row& row) {
  const std::vector<double>& s = on.s;
  const std::size_t ns = s.size();
  auto add = [&](std::size_t c, double value) {
    if (on.eq[c]) row[*on.eq[c]] += value;
  };
  for (std::size_t i = 0; ns > 0 && i < on.convoy.axles.size(); ++i) {
    const auto [offset, p] = on.convoy.axles[i];
    const double x = r + offset;
    if (std::isnan(x)) {
      return std::unexpected(unsupported(fmt::format(
          "moving_convoy_force_history: axle {} has no position at step {} (speed, dt, r0 or "
          "its offset is not a number)",
          i, k)));
    }
    if (!std::isfinite(x)) {
      return std::unexpected(unsupported(fmt::format(
          "moving_convoy_force_history: axle {} is at {} at step {}, must be finite (speed, "
          "dt or r0 too large)",
          i, welv_common::Num{x}, k)));
    }
    if (x < s.front() || x > s.back()) continue;
    // The first station at or past x; the binary search cannot leave the array.
    const std::size_t c =
        static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), x) - s.begin());
    if (c >= ns) continue;
    if (c == 0 || x == s[c]) {
      add(c, p);
      continue;
    }
    const double span = s[c] - s[c - 1];
    add(c - 1, p * (s[c] - x) / span);
    add(c, p * (x - s[c - 1]) / span);
  }
  for (const Convoy::Segment& seg : on.convoy.segments) {
    if (!(seg.length > 0.0)) continue;
    const double a = r + seg.start;
    const double b = r + seg.start + seg.length;
    const double q = seg.total / seg.length;
    for (std::size_t c = 0; c < ns; ++c) {
      if (!(a <= s[c] && s[c] <= b)) continue;
      add(c, q * std::max(0.0, std::min(on.hi[c], b) - std::max(on.lo[c], a)));
    }
  }
  return {};
}

std::expected<ForceHistory, E> moving_convoy_force_history_on(
    const welv_model::ValidatedModel& vm, std::span<const PathStation> path,
    const Convoy& convoy, std::uint64_t comp, double speed, double r0, double dt,
    std::uint64_t nsteps, const HistoryCopy& copy) {
  auto v = numbered(vm);
  if (!v) return std::unexpected(std::move(v.error()));
  auto on = convoy_on_path(*v, path, convoy, comp);
  if (!on) return std::unexpected(std::move(on.error()));
  const std::uint64_t n = v->dofs.n_free;
  if (auto ok = guard(0, sat_mul(sat_add(nsteps, 1), n), n); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_steps("moving_convoy_force_history", nsteps); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_history_memory("moving_convoy_force_history", nsteps + 1, n, copy); !ok) {
    return std::unexpected(ok.error());
  }
  ForceHistory rows;
  rows.reserve(nsteps + 1);
  const double step = speed * dt;
  for (std::uint64_t k = 0; k <= nsteps; ++k) {
    if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
    std::vector<double> row(n, 0.0);
    if (auto ok = add_convoy_loads(*on, k, r0 + static_cast<double>(k) * step, row); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::expected<void, E> check_moving_convoy_force_arguments(const welv_model::Model& model,
                                                           std::uint64_t comp) {
  return check_moving_convoy_force_history(model, comp);
}

std::expected<ForceHistory, E> moving_convoy_force_history(
    const welv_model::ValidatedModel& model, std::span<const PathStation> path,
    const Convoy& convoy, std::uint64_t comp, double speed, double r0, double dt,
    std::uint64_t nsteps, const HistoryCopy& copy) {
  return on_validated(
      model, [&](const welv_model::Model& m) { return check_moving_convoy_force_history(m, comp); },
      [&](const welv_model::ValidatedModel& vm) {
        return moving_convoy_force_history_on(vm, path, convoy, comp, speed, r0, dt, nsteps,
                                              copy);
      });
}

namespace {

// The binary exponent of a station's largest displacement from which its forces are taken on the
// displacements scaled by a power of two.
constexpr int kLargeDisplacementExponent = 256;

std::expected<std::vector<std::array<double, 12>>, E> bar_force_history_on(
    const welv_model::ValidatedModel& vm, const TimeHistory& history, welv_model::Id bar) {
  const welv_model::Model& model = vm.model;
  auto v = numbered(vm);
  if (!v) return std::unexpected(std::move(v.error()));
  const auto rotations = welv_assembly::node_rotations(v->vm);
  const auto bars = welv_assembly::bar_kinematics(v->vm, rotations);
  const welv_assembly::BarKinematics* kin = nullptr;
  for (const auto& bk : bars) {
    if (model.bars[bk.bar_pos].id == bar) {
      kin = &bk;
      break;
    }
  }
  if (kin == nullptr) {
    return std::unexpected(unsupported(fmt::format("bar_force_history: unknown bar {}", bar)));
  }
  if (!kin->beam.release_ops.empty()) {
    return std::unexpected(unsupported(fmt::format(
        "bar_force_history: bar {} has ART moment releases — its force recovery needs the "
        "condensation-operator replay (static-pipeline coupling), which the elastic "
        "time-history recovery does not do",
        bar)));
  }
  if (kin->beam.exc) {
    return std::unexpected(unsupported(fmt::format(
        "bar_force_history: bar {} has an eccentric rigid link (EXC) — the node→end transform "
        "is not part of the elastic time-history recovery",
        bar)));
  }
  if (rotations[kin->n1_pos] || rotations[kin->n2_pos]) {
    return std::unexpected(unsupported(fmt::format(
        "bar_force_history: bar {} has a rotated support frame (ROT) at an end node — not part "
        "of the elastic time-history recovery",
        bar)));
  }
  std::array<std::optional<std::size_t>, 12> idx;
  for (std::size_t c = 0; c < 6; ++c) {
    idx[c] = v->dofs.eq[kDofsPerNode * kin->n1_pos + c];
    idx[6 + c] = v->dofs.eq[kDofsPerNode * kin->n2_pos + c];
  }
  const auto& rot = kin->beam.frame;
  std::vector<std::array<double, 12>> out;
  out.reserve(history.displacements.size());
  for (std::size_t st = 0; st < history.displacements.size(); ++st) {
    const std::vector<double>& u = history.displacements[st];
    // A row of another layout (a mode shape has six entries per node) would be read as free
    // DOFs and give forces of the wrong DOFs: only a free-DOF row is taken.
    if (u.size() != v->dofs.n_free) {
      return std::unexpected(unsupported(fmt::format(
          "bar_force_history: displacement station {} has {} entries, expected {} free DOFs",
          st, u.size(), v->dofs.n_free)));
    }
    Eigen::Matrix<double, 12, 1> g = Eigen::Matrix<double, 12, 1>::Zero();
    for (std::size_t c = 0; c < 12; ++c) {
      if (!idx[c]) continue;
      const double x = u[*idx[c]];
      if (!std::isfinite(x)) {
        return std::unexpected(unsupported(fmt::format(
            "bar_force_history: displacement station {} has {} at free DOF {}, must be finite",
            st, welv_common::Num{x}, *idx[c])));
      }
      g(static_cast<Eigen::Index>(c)) = x;
    }
    // Large displacements are brought near 1 by a power of two, exact either way, so that
    // the products and sums of the rotation and the stiffness do not overflow (an infinity
    // less an infinity would be a NaN) where the forces themselves are within range.
    int exponent = 0;
    std::frexp(g.cwiseAbs().maxCoeff(), &exponent);
    if (exponent < kLargeDisplacementExponent) exponent = 0;
    g = g.unaryExpr([&](double x) { return std::ldexp(x, -exponent); });
    Eigen::Matrix<double, 12, 1> local;
    for (int t = 0; t < 4; ++t) local.segment<3>(3 * t) = rot * g.segment<3>(3 * t);
    const Eigen::Matrix<double, 12, 1> f = kin->beam.k_local * local;
    std::array<double, 12> row{};
    for (int c = 0; c < 12; ++c) {
      const double force = std::ldexp(f(c), exponent);
      if (!std::isfinite(force)) {
        return std::unexpected(unsupported(fmt::format(
            "bar_force_history: the end forces of bar {} at displacement station {} exceed the "
            "range of doubles (displacements up to {} against its stiffness)",
            bar, st, welv_common::Num{std::ldexp(g.cwiseAbs().maxCoeff(), exponent)})));
      }
      row[static_cast<std::size_t>(c)] = force;
    }
    out.push_back(row);
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::array<double, 12>>, E> bar_force_history(
    const welv_model::ValidatedModel& model, const TimeHistory& history, welv_model::Id bar) {
  return bar_force_history_on(model, history, bar);
}

// ------------------------------------------------------------------------ sweep crossings

namespace {

using welv_solver::CscMatrix;
using welv_solver::SolveError;
using welv_solver::SparseCholesky;
using welv_solver::SparseFactor;

// The stored entries of column j of a: positions begin .. end - 1.
std::pair<std::uint64_t, std::uint64_t> column_of(const CscMatrix& a, std::uint64_t j) {
  const std::uint64_t begin = a.col_ptr[j];
  return {begin, a.col_count ? begin + (*a.col_count)[j] : a.col_ptr[j + 1]};
}

// y0 = A x0 and y1 = A x1 in one pass over A (both triangles stored).
void csc_times2(const CscMatrix& a, const Vec& x0, const Vec& x1, Vec& y0, Vec& y1) {
  y0.setZero();
  y1.setZero();
  for (std::uint64_t j = 0; j < a.ncols; ++j) {
    const auto [begin, end] = column_of(a, j);
    const double s0 = x0(static_cast<Eigen::Index>(j));
    const double s1 = x1(static_cast<Eigen::Index>(j));
    for (std::uint64_t p = begin; p < end; ++p) {
      const auto r = static_cast<Eigen::Index>(a.row_idx[p]);
      y0(r) += a.values[p] * s0;
      y1(r) += a.values[p] * s1;
    }
  }
}

void csc_times(const CscMatrix& a, const Vec& x, Vec& y) {
  y.setZero();
  for (std::uint64_t j = 0; j < a.ncols; ++j) {
    const auto [begin, end] = column_of(a, j);
    const double s = x(static_cast<Eigen::Index>(j));
    for (std::uint64_t p = begin; p < end; ++p) {
      y(static_cast<Eigen::Index>(a.row_idx[p])) += a.values[p] * s;
    }
  }
}

double largest_magnitude(const CscMatrix& a) {
  double out = 0.0;
  for (const double x : a.values) out = std::max(out, std::abs(x));
  return out;
}

// K and M of a sweep, sparse as assembled, and the pattern of both (their union) on which M,
// M - c K and every step's effective matrix are factored, on one symbolic analysis. A dense
// pair would cost n^2 values each and a pass over them at every step; the sparse pair costs
// what the bars hold.
struct SparsePencil {
  std::size_t n = 0;
  CscMatrix k;
  CscMatrix m;
  CscMatrix sum;                      // the union pattern; values written by combine
  std::vector<std::uint64_t> k_slot;  // the position in `sum` of each stored entry of k
  std::vector<std::uint64_t> m_slot;  // ... and of m
  welv_solver::SymbolicAnalysis analysis;
  SparseFactor m_factor;
  double k_max = 0.0;
  double m_max = 0.0;
  std::optional<double> lambda_bound;  // as DynamicOperators::lambda_bound

  // sum := alpha M + beta K.
  const CscMatrix& combine(double alpha, double beta) {
    std::fill(sum.values.begin(), sum.values.end(), 0.0);
    for (std::size_t p = 0; p < m_slot.size(); ++p) sum.values[m_slot[p]] += alpha * m.values[p];
    for (std::size_t p = 0; p < k_slot.size(); ++p) sum.values[k_slot[p]] += beta * k.values[p];
    return sum;
  }
};

// The union pattern of k and m (square, of the same order) with the slot of every stored entry.
void merge_patterns(SparsePencil& p) {
  const std::uint64_t n = p.k.ncols;
  CscMatrix& sum = p.sum;
  sum.nrows = n;
  sum.ncols = n;
  sum.col_ptr.assign(n + 1, 0);
  sum.row_idx.clear();
  p.k_slot.assign(p.k.row_idx.size(), 0);
  p.m_slot.assign(p.m.row_idx.size(), 0);
  for (std::uint64_t j = 0; j < n; ++j) {
    auto [kp, ke] = column_of(p.k, j);
    auto [mp, me] = column_of(p.m, j);
    while (kp < ke || mp < me) {
      const std::uint64_t kr = kp < ke ? p.k.row_idx[kp] : n;
      const std::uint64_t mr = mp < me ? p.m.row_idx[mp] : n;
      const std::uint64_t row = std::min(kr, mr);
      if (kr == row) p.k_slot[kp++] = sum.row_idx.size();
      if (mr == row) p.m_slot[mp++] = sum.row_idx.size();
      sum.row_idx.push_back(row);
    }
    sum.col_ptr[j + 1] = sum.row_idx.size();
  }
  sum.values.assign(sum.row_idx.size(), 0.0);
}

// The refusal of a failed sparse factorisation of the pencil: `not_definite` when a pivot was
// refused, the solver's own text otherwise (memory, the package).
E factor_failure(const SolveError& e, const char* not_definite) {
  if (e.kind == SolveError::Kind::NotPositiveDefinite) return unsupported(not_definite);
  return E{E::Solve{e}};
}

// Cable reject, numbering, the privileged DOF within the free DOFs, K and M assembled sparse,
// their pattern analysed and M factored.
std::expected<SparsePencil, E> sweep_pencil(const welv_model::ValidatedModel& vm,
                                            std::uint64_t j) {
  auto s = welv_assembly::build_structure(vm);
  if (!s) return std::unexpected(assembly(std::move(s.error())));
  SparsePencil p;
  p.n = s->dofs.n_free;
  if (j >= p.n) {
    return std::unexpected(unsupported(fmt::format(
        "hslm_resonance_sweep_dynamic: privileged free DOF {} is not below the free-DOF count {}",
        j, p.n)));
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  auto k = welv_assembly::linear_stiffness(*s);
  if (!k) return std::unexpected(assembly(std::move(k.error())));
  auto m = welv_assembly::assemble_mass(s->bars, s->dofs, s->rotations);
  if (!m) return std::unexpected(assembly(std::move(m.error())));
  p.k = std::move(*k);
  p.m = std::move(*m);
  p.k_max = largest_magnitude(p.k);
  p.m_max = largest_magnitude(p.m);
  merge_patterns(p);
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  auto analysis = SparseCholesky{}.symbolic(p.sum);
  if (!analysis) return std::unexpected(E{E::Solve{analysis.error()}});
  p.analysis = std::move(*analysis);
  auto mf = SparseCholesky{}.factor_with_symbolic(p.analysis, p.combine(1.0, 0.0));
  if (!mf) {
    return std::unexpected(
        factor_failure(mf.error(), "time_integrate: mass matrix not positive-definite"));
  }
  p.m_factor = std::move(*mf);
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  return p;
}

// One crossing's run on the sparse pencil: the factor of its K_eff and a solve's scratch.
struct SparseRun {
  const SparsePencil& pencil;
  std::size_t n;
  double a_r;
  double b_r;
  const SparseFactor& effective;
  welv_solver::SolveScratch scratch;
  Vec w;

  void solve(const SparseFactor& f, Vec& x) {
    Eigen::Map<Eigen::MatrixXd> column(x.data(), x.size(), 1);
    welv_solver::solve_over(f, column, &scratch);
  }
  // C v + K u = a_R M v + K (b_R v + u).
  void initial(const Vec& f, const Vec& u, const Vec& v, Vec& a) {
    Vec ku(u.size());
    Vec mv(u.size());
    w = b_r * v + u;
    csc_times(pencil.k, w, ku);
    csc_times(pencil.m, v, mv);
    a = f - a_r * mv - ku;
    solve(pencil.m_factor, a);
  }
  void products(const Vec& u, const Vec& uh, const Vec& v, const Vec& vh, Vec& ku, Vec& kw,
                Vec& mv, Vec& mw) const {
    csc_times2(pencil.k, u, uh, ku, kw);
    csc_times2(pencil.m, v, vh, mv, mw);
  }
  void last_products(const Vec& u, const Vec& v, Vec& ku, Vec& mv) const {
    csc_times(pencil.k, u, ku);
    csc_times(pencil.m, v, mv);
  }
  void solve_effective(Vec& r) { solve(effective, r); }
};

// The peak |u[j]| of one crossing from rest: `nsteps` steps of dt, the convoy's reference at
// r0 + speed dt k at step k. The step, the damping and (for a scheme with a limit) the stability
// are judged as time_integrate judges them; K_eff is factored into `effective`, on the
// pencil's analysis.
std::expected<double, E> sweep_crossing(SparsePencil& p, SparseFactor& effective,
                                        const ConvoyOnPath& on, double speed, double r0,
                                        double dt, std::uint64_t nsteps,
                                        std::pair<double, double> rayleigh,
                                        NewmarkParameters scheme, std::uint64_t j) {
  if (auto ok = check_step(dt); !ok) return std::unexpected(ok.error());
  if (auto ok = check_effective_matrix(p.k_max, p.m_max, dt, rayleigh, scheme); !ok) {
    return std::unexpected(ok.error());
  }
  const std::size_t rows = nsteps + 1;
  const auto factors = [&](double c) -> std::expected<bool, E> {
    auto f = SparseCholesky{}.factor_with_symbolic(p.analysis, p.combine(1.0, -c));
    if (f) return true;
    if (f.error().kind == SolveError::Kind::NotPositiveDefinite) return false;
    return std::unexpected(E{E::Solve{f.error()}});
  };
  // Only a refusal needs w_max, from the dense pencil when it fits in memory.
  const auto largest = [&]() -> std::expected<std::optional<double>, E> {
    if (!guard(4, 0, p.n)) return std::optional<double>{};
    auto k = dense(p.k);
    auto m = dense(p.m);
    if (!k || !m) return std::optional<double>{};
    return largest_eigenvalue(*k, *m);
  };
  if (auto ok = check_stable_step(p.lambda_bound, dt, scheme, rows, factors, largest); !ok) {
    return std::unexpected(ok.error());
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  const double a = 1.0 + scheme.alpha;
  const double c_m = 1.0 + a * scheme.gamma * dt * rayleigh.first;
  const double c_k = a * scheme.gamma * dt * rayleigh.second + a * scheme.beta * dt * dt;
  if (auto ok = SparseCholesky{}.refactor(p.analysis, effective, p.combine(c_m, c_k)); !ok) {
    return std::unexpected(
        factor_failure(ok.error(), "time_integrate: effective matrix not positive-definite"));
  }
  if (welv_common::interrupt_requested()) return std::unexpected(interrupted());
  SparseRun run{p, p.n, rayleigh.first, rayleigh.second, effective, {}, Vec(0)};
  const double step = speed * dt;
  const auto load = [&](std::size_t k, Vec& f) {
    f.setZero();
    return add_convoy_loads(on, k, r0 + static_cast<double>(k) * step, f);
  };
  double peak = 0.0;
  const auto track = [&](const Vec& u, const Vec&, const Vec&, double) {
    peak = std::max(peak, std::abs(u(static_cast<Eigen::Index>(j))));
  };
  if (auto ok = march(run, dt, rows, {}, {}, rayleigh, scheme, load, track); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return peak;
}

}  // namespace

}  // namespace welv_analysis::dynamics

namespace welv_analysis::traffic {

namespace {

using Sweep = std::vector<std::pair<double, double>>;

// The refusals of a sweep's arguments read before any speed runs.
std::expected<void, AnalysisError> check_sweep_bounds(std::span<const dynamics::PathStation> path,
                                                      std::span<const double> speeds,
                                                      std::optional<std::uint64_t> nsteps) {
  if (path.empty()) {
    return std::unexpected(unsupported("hslm_resonance_sweep_dynamic: empty deck path"));
  }
  if (speeds.size() > dynamics::kMaxSweepSpeeds) {
    return std::unexpected(unsupported(
        fmt::format("hslm_resonance_sweep_dynamic: speeds must hold <= {} values (got {})",
                    dynamics::kMaxSweepSpeeds, speeds.size())));
  }
  if (nsteps && *nsteps > dynamics::kMaxTimeSteps) {
    return std::unexpected(unsupported(
        fmt::format("hslm_resonance_sweep_dynamic: nsteps_per_crossing must be <= {} (got {})",
                    dynamics::kMaxTimeSteps, *nsteps)));
  }
  return {};
}

std::expected<void, AnalysisError> check_speed(double speed) {
  if (!(std::isfinite(speed) && speed > 0.0)) {
    return std::unexpected(unsupported(fmt::format(
        "hslm_resonance_sweep_dynamic: speed {} must be > 0", welv_common::Num{speed})));
  }
  return {};
}

// The train must start off the deck and run onto it, or the crossing is partial.
std::expected<void, AnalysisError> check_train_enters(std::span<const dynamics::PathStation> path,
                                                      const dynamics::Convoy& convoy,
                                                      double r0) {
  if (convoy.axles.empty()) return {};
  const double s_first = path.front().s;
  double largest = convoy.axles.front().first;
  for (const auto& [o, p] : convoy.axles) largest = std::max(largest, o);
  if (r0 + largest > s_first) {
    return std::unexpected(unsupported(fmt::format(
        "hslm_resonance_sweep_dynamic: the train must enter the deck: r0 + largest axle "
        "offset = {} is past the first station s = {}; pass r0 = {}",
        welv_common::Num{r0 + largest}, welv_common::Num{s_first},
        welv_common::Num{s_first - largest})));
  }
  return {};
}

// The distance the convoy reference covers in one crossing: the path's length plus the spread
// of the axle offsets (segments do not count). One path station and no axle spread give a
// crossing of no length and no time step: refused, as a run of dt = 0 would be.
std::expected<double, AnalysisError> crossing_length(std::span<const dynamics::PathStation> path,
                                                     const dynamics::Convoy& convoy) {
  double l_conv = 0.0;
  if (!convoy.axles.empty()) {
    double lo = convoy.axles.front().first;
    double hi = lo;
    for (const auto& [o, p] : convoy.axles) {
      lo = std::min(lo, o);
      hi = std::max(hi, o);
    }
    l_conv = std::max(0.0, hi) - std::min(0.0, lo);
  }
  if (path.size() == 1 && l_conv == 0.0) {
    return std::unexpected(unsupported(
        "hslm_resonance_sweep_dynamic: the crossing has no length (one path station and no "
        "spread of axle offsets): there is no time step"));
  }
  return l_conv + (path.back().s - path.front().s);
}

// The steps of one crossing of `length` at `speed` at kSweepStepsPerPeriod steps per period of
// `highest` (Hz); a count beyond kMaxTimeSteps (a crawl, or a model whose third mode is very
// stiff) is refused rather than run for hours.
std::expected<std::uint64_t, AnalysisError> default_steps(double length, double speed,
                                                          double highest) {
  const double steps = std::ceil(length / speed * highest * kSweepStepsPerPeriod);
  if (!(steps <= static_cast<double>(dynamics::kMaxTimeSteps))) {
    return std::unexpected(unsupported(fmt::format(
        "hslm_resonance_sweep_dynamic: at speed {} a crossing of length {} takes {} steps at {} "
        "per period of the highest frequency {} Hz, more than {}; give nsteps_per_crossing",
        welv_common::Num{speed}, welv_common::Num{length}, welv_common::Num{steps},
        welv_common::Num{kSweepStepsPerPeriod}, welv_common::Num{highest},
        dynamics::kMaxTimeSteps)));
  }
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(steps), 1);
}

// A refusal of the modal solve the default step needs (a model too large for its dense
// matrices, a massless mechanism) says so and names the way round it; a stop or another failure
// is passed on as it is.
AnalysisError without_frequencies(AnalysisError e) {
  const auto* assembly = std::get_if<AnalysisError::Assembly>(&e.kind);
  if (assembly == nullptr) return e;
  const auto* refused = std::get_if<welv_assembly::AssemblyError::Unsupported>(
      &assembly->error.get().kind);
  if (refused == nullptr) return e;
  return unsupported(fmt::format(
      "hslm_resonance_sweep_dynamic: the default step is taken from the model's frequencies, "
      "and {}; give nsteps_per_crossing",
      refused->what));
}

}  // namespace

double sweep_default_r0(std::span<const dynamics::PathStation> path,
                        const dynamics::Convoy& convoy) {
  const double s_first = path.empty() ? 0.0 : path.front().s;
  if (convoy.axles.empty()) return s_first;
  double largest = convoy.axles.front().first;
  for (const auto& [o, p] : convoy.axles) largest = std::max(largest, o);
  return s_first - largest;
}

std::expected<double, AnalysisError> sweep_highest_frequency(
    const welv_model::ValidatedModel& model) {
  auto omegas = dynamics::modal_frequencies(model);
  if (!omegas) return std::unexpected(std::move(omegas.error()));
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  double highest = kSweepLowestHighFrequency;
  if (!omegas->empty()) highest = std::max(highest, 1.5 * omegas->front() / kTwoPi);
  if (omegas->size() >= 3) highest = std::max(highest, (*omegas)[2] / kTwoPi);
  return highest;
}

std::expected<void, AnalysisError> check_hslm_sweep_arguments(
    const welv_model::Model& model, std::span<const dynamics::PathStation> path,
    const dynamics::Convoy& convoy, std::uint64_t comp, std::optional<double> r0,
    std::span<const double> speeds, std::optional<std::uint64_t> nsteps_per_crossing) {
  if (auto ok = check_sweep_bounds(path, speeds, nsteps_per_crossing); !ok) return ok;
  if (speeds.empty()) return {};
  // The first speed's own checks, then the convoy history's: what a sweep judges before its
  // first run reads the model.
  if (auto ok = check_speed(speeds.front()); !ok) return ok;
  if (auto ok = check_train_enters(path, convoy, r0.value_or(sweep_default_r0(path, convoy)));
      !ok) {
    return ok;
  }
  if (auto length = crossing_length(path, convoy); !length) {
    return std::unexpected(std::move(length.error()));
  }
  return dynamics::check_moving_convoy_force_arguments(model, comp);
}

std::expected<Sweep, AnalysisError> hslm_resonance_sweep_dynamic(
    const welv_model::ValidatedModel& model, std::span<const dynamics::PathStation> path,
    const dynamics::Convoy& convoy, std::uint64_t comp, double a_r, double b_r,
    std::optional<double> r0_given, std::uint64_t j, std::span<const double> speeds,
    dynamics::NewmarkParameters scheme, std::optional<std::uint64_t> nsteps_per_crossing) {
  if (auto ok = check_sweep_bounds(path, speeds, nsteps_per_crossing); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The damping of every run, judged before anything is assembled and M is factored.
  if (auto ok = dynamics::check_rayleigh({a_r, b_r}); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const double r0 = r0_given.value_or(sweep_default_r0(path, convoy));
  // Prepared with the first speed, once its own checks pass: the convoy on the path, the
  // pencil with M factored, the crossing's length and, without a step count, the highest
  // frequency to resolve.
  struct Prepared {
    dynamics::ConvoyOnPath on;
    dynamics::SparsePencil pencil;
    double length = 0.0;
    double highest = 0.0;
  };
  std::optional<Prepared> ready;
  welv_solver::SparseFactor effective;
  Sweep out;
  out.reserve(speeds.size());
  for (const double speed : speeds) {
    if (welv_common::interrupt_requested()) return std::unexpected(dynamics::interrupted());
    if (auto ok = check_speed(speed); !ok) return std::unexpected(std::move(ok.error()));
    if (!ready) {
      if (auto ok = check_train_enters(path, convoy, r0); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      auto length = crossing_length(path, convoy);
      if (!length) return std::unexpected(std::move(length.error()));
      auto made = on_validated(
          model,
          [&](const welv_model::Model& m) {
            return dynamics::check_moving_convoy_force_arguments(m, comp);
          },
          [&](const welv_model::ValidatedModel& vm) -> std::expected<Prepared, AnalysisError> {
            auto v = dynamics::numbered(vm);
            if (!v) return std::unexpected(std::move(v.error()));
            auto on = dynamics::convoy_on_path(*v, path, convoy, comp);
            if (!on) return std::unexpected(std::move(on.error()));
            auto pencil = dynamics::sweep_pencil(vm, j);
            if (!pencil) return std::unexpected(std::move(pencil.error()));
            double highest = 0.0;
            if (!nsteps_per_crossing) {
              auto f = sweep_highest_frequency(vm);
              if (!f) return std::unexpected(without_frequencies(std::move(f.error())));
              highest = *f;
            }
            return Prepared{std::move(*on), std::move(*pencil), *length, highest};
          });
      if (!made) return std::unexpected(std::move(made.error()));
      ready.emplace(std::move(*made));
    }
    std::uint64_t nc = 1;
    if (nsteps_per_crossing) {
      nc = std::max<std::uint64_t>(*nsteps_per_crossing, 1);
    } else {
      auto steps = default_steps(ready->length, speed, ready->highest);
      if (!steps) return std::unexpected(std::move(steps.error()));
      nc = *steps;
    }
    const double dt = ready->length / speed / static_cast<double>(nc);
    auto peak = dynamics::sweep_crossing(ready->pencil, effective, ready->on, speed, r0, dt, nc,
                                         {a_r, b_r}, scheme, j);
    if (!peak) return std::unexpected(std::move(peak.error()));
    out.emplace_back(speed, *peak);
  }
  return out;
}

}  // namespace welv_analysis::traffic
