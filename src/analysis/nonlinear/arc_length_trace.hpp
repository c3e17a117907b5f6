// Arc-length tracing over a nonlinear system of any element kind: the bodies of the templates
// that arc_length.hpp declares, for a unit that instantiates them on its element kind
// (arc_length_trace.cpp does for the co-rotational beam). The method is described in
// arc_length.hpp.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "analysis/base/fixed_pattern.hpp"
#include "analysis/nonlinear/arc_length.hpp"
#include "analysis/nonlinear/nonlinear_error.hpp"
#include "analysis/nonlinear/nonlinear_system.hpp"
#include "analysis/nonlinear/path_start.hpp"
#include "elements/element.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_analysis::nonlinear {

namespace detail {

inline double dot(std::span<const double> a, std::span<const double> b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// How one attempt of a step ended: converged, or failed with its last residual and tolerance.
struct Attempt {
  bool converged = false;
  std::uint64_t iterations = 0;
  double residual = std::numeric_limits<double>::infinity();
  double tol = 0.0;
};

// The root of the constraint the corrector takes (see the corrector below).
inline double choose_root(double a, double b, double c, double d, double w_du, double f_du) {
  const double sq = std::sqrt(d);
  const double r1 = (-b + sq) / (2.0 * a);
  const double r2 = (-b - sq) / (2.0 * a);
  const double p1 = w_du + r1 * f_du;
  const double p2 = w_du + r2 * f_du;
  if (p1 > p2) return r1;
  if (p2 > p1) return r2;
  const double linear = b != 0.0 ? -c / b : 0.0;
  return std::fabs(r2 - linear) < std::fabs(r1 - linear) ? r2 : r1;
}

// The trace from the start of the path (unloaded_start), the arguments checked.
template <welv_elements::StateElement Element>
std::expected<ArcTrace, ArcError> arc_length_from(
    const welv_model::Model& model, std::expected<PathStart<Element>, StartFailure> started,
    const ArcLengthOptions& o) {
  using E = ArcError;
  const auto fail = [](E::Kind kind) { return std::unexpected(ArcError{std::move(kind)}); };
  if (!started) {
    return std::unexpected(start_error<ArcError>(std::move(started.error())));
  }
  const NonlinearSystem<Element>& s = started->system;
  PatternFactor& factor = started->factor;
  const std::size_t n = s.n;
  const std::span<const double> f_ref = s.f;

  // Every buffer of the trace, allocated once. The element records of the last converged point
  // stay apart from the trial's: a failed attempt refactors the tangent at the converged point.
  std::vector<typename Element::Eval> converged = std::move(started->elements);
  PathScratch<Element> scratch = PathScratch<Element>::make(s);
  std::vector<double> u(n, 0.0);       // the last converged point
  std::vector<double>& du = scratch.du;  // the step's increment from it
  std::vector<double> prev(n, 0.0);    // the last accepted increment
  std::vector<double> v(n, 0.0);       // K^-1 F_ref at the converged point
  std::vector<double> w(n, 0.0);
  welv_solver::CscMatrix& k = scratch.tangent;
  bool has_prev = false;
  double lambda = 0.0;

  ArcTrace trace;
  trace.points.push_back({std::vector<double>(s.n_full, 0.0), 0.0, 0});
  trace.node_ids = node_ids(model);

  const double dl0 = o.arc_length;
  double dl = dl0;
  double lambda_t = 0.0;

  // One attempt from the converged point (u, lambda), whose tangent is factored, with the length
  // dl. The trial ends in scratch.u_trial, lambda_t, scratch.trial(_full) and du.
  const auto attempt = [&]() -> std::expected<Attempt, ArcError> {
    Attempt a;
    // Predictor along the tangent: K v = F_ref, and the step v dlambda of length dl. Its sign
    // follows the path: the direction that keeps going the way the last step went (a positive
    // dot product with it), which turns lambda back after a limit point, where K v = F_ref
    // turns v over; the first step loads forward.
    solve(factor, f_ref, v);
    const double vv = dot(v, v);
    if (!(vv > 0.0 && std::isfinite(vv))) return a;
    double dlambda = dl / std::sqrt(vv);
    if (has_prev && dot(prev, v) < 0.0) dlambda = -dlambda;
    for (std::size_t i = 0; i < n; ++i) {
      du[i] = dlambda * v[i];
      scratch.u_trial[i] = u[i] + du[i];
    }
    lambda_t = lambda + dlambda;

    for (std::uint64_t iterations = 0;; ++iterations) {
      if (auto stop = requested_stop()) return fail(E::Corot{std::move(*stop)});
      a.iterations = iterations;
      a.residual = std::numeric_limits<double>::infinity();
      a.tol = 0.0;
      if (!s.eval_all(scratch.u_trial, scratch.trial_full, scratch.trial)) return a;
      for (std::size_t i = 0; i < n; ++i) scratch.f_ext[i] = lambda_t * f_ref[i];
      const ResidualNorms norms =
          s.residual(scratch.trial, scratch.f_ext, scratch.force, scratch.r);
      const double tol = residual_tolerance(o.tol_rel, norms.ref,
                                            s.rounding_floor(scratch.trial, scratch.u_trial));
      // Reported over the reference load, the same figures in any units.
      a.residual = s.relative(norms.res);
      a.tol = s.relative(tol);
      // The maximum skips NaN entries: a residual with one is not finite, never converged.
      if (!all_entries_finite(scratch.r, {})) {
        a.residual = std::numeric_limits<double>::quiet_NaN();
        return a;
      }
      if (residual_met(norms, tol, o.tol_abs)) {
        a.converged = true;
        return a;
      }
      if (iterations == o.max_iterations) return a;

      s.tangent(scratch.trial, k);
      if (auto ok = s.factorise(factor, k); !ok) {
        a.iterations = iterations + 1;
        if (ok.error().kind == welv_solver::SolveError::Kind::Singular) return a;
        return fail(E::Corot{solve_error(std::move(ok.error()))});
      }
      // Corrector (two solves of one factorisation): the trial (u + du, lambda_t) moves by
      //   delta u = du_R + dlambda du_F,  du_R = K^-1 r,  du_F = K^-1 F_ref,
      // the linearised equilibrium at lambda_t + dlambda, and dlambda is fixed by the cylinder
      // |du + delta u| = dl around the converged point: with w = du + du_R,
      //   |w + dlambda du_F|^2 = dl^2,  a dlambda^2 + b dlambda + c = 0,
      //   a = |du_F|^2,  b = 2 du_F . w,  c = |w|^2 - dl^2.
      solve_two(factor, scratch.r, f_ref, scratch.rhs);
      const std::span<const double> du_r(scratch.rhs.data(), n);
      const std::span<const double> du_f(scratch.rhs.data() + n, n);
      for (std::size_t i = 0; i < n; ++i) w[i] = du[i] + du_r[i];
      const double qa = dot(du_f, du_f);
      const double qb = 2.0 * dot(du_f, w);
      const double qc = dot(w, w) - dl * dl;
      const double disc = qb * qb - 4.0 * qa * qc;
      // No real root: the cylinder misses the linearised path (the attempt fails and is cut).
      if (!(qa > 0.0) || !(disc >= 0.0) || !std::isfinite(disc)) {
        a.iterations = iterations + 1;
        return a;
      }
      // Of the two roots, the one whose new increment w + dlambda du_F points most along the
      // current one (the larger projection w . du + dlambda du_F . du): the other turns back
      // on the path. On a tie, the root nearer the linearised one -c / b (b dlambda + c = 0).
      const double dlambda_c = choose_root(qa, qb, qc, disc, dot(w, du), dot(du_f, du));
      for (std::size_t i = 0; i < n; ++i) {
        du[i] = w[i] + dlambda_c * du_f[i];
        scratch.u_trial[i] = u[i] + du[i];
      }
      lambda_t += dlambda_c;
    }
  };

  for (std::uint64_t step = 1; step <= o.max_steps; ++step) {
    std::uint64_t cuts = 0;
    Attempt a;
    for (;;) {
      if (auto stop = requested_stop()) return fail(E::Corot{std::move(*stop)});
      auto tried = attempt();
      if (!tried) return std::unexpected(std::move(tried.error()));
      a = *tried;
      trace.total_iterations += a.iterations;
      if (a.converged) break;
      if (cuts == o.max_cuts) {
        return fail(E::StepFailed{
            ArcStepFailure{std::move(trace), step, dl, cuts, a.iterations, a.residual, a.tol}});
      }
      // A cut: half the length from the converged point, whose tangent the failed attempt's
      // refactorisations replaced.
      dl *= 0.5;
      s.tangent(converged, k);
      if (auto ok = s.factorise(factor, k); !ok) {
        return fail(E::Corot{solve_error(std::move(ok.error()))});
      }
      ++cuts;
      ++trace.total_cuts;
    }

    // The trial is the new converged point; its tangent's inertia is the point's stamp and the
    // factor the next predictor's.
    u.swap(scratch.u_trial);
    lambda = lambda_t;
    prev = du;
    has_prev = true;
    converged.swap(scratch.trial);
    s.tangent(converged, k);
    if (auto ok = s.factorise(factor, k); !ok) {
      if (ok.error().kind == welv_solver::SolveError::Kind::Singular) {
        return fail(E::StepFailed{
            ArcStepFailure{std::move(trace), step, dl, cuts, a.iterations, 0.0, 0.0}});
      }
      return fail(E::Corot{solve_error(std::move(ok.error()))});
    }
    const std::uint64_t n_neg = factor.factor->inertia().negative;
    if (n_neg != trace.points.back().n_neg) trace.crossings.push_back(trace.points.size());
    trace.points.push_back({scratch.trial_full, lambda, n_neg});

    // The adaptive length aims at desired_iterations corrector iterations per step: the number
    // of Newton iterations grows about as the square of the step, hence the square root; one
    // change at most doubles or halves it, and it stays within [dl0 / 16, 4 dl0].
    if (o.desired_iterations > 0) {
      const double f = std::clamp(std::sqrt(static_cast<double>(o.desired_iterations) /
                                            static_cast<double>(std::max<std::uint64_t>(
                                                a.iterations, 1))),
                                  0.5, 2.0);
      dl = std::clamp(dl * f, dl0 / 16.0, 4.0 * dl0);
    }

    double disp = 0.0;
    for (double x : u) disp = std::max(disp, std::fabs(x));
    if (std::fabs(lambda) >= o.stop_lambda || disp >= o.stop_disp_inf) break;
  }
  return trace;
}

}  // namespace detail

template <welv_elements::StateElement Element>
std::expected<ArcTrace, ArcError> arc_length_trace(
    const welv_model::Model& model, std::expected<NonlinearSystem<Element>, NonlinearError> system,
    const ArcLengthOptions& options) {
  if (auto ok = detail::check_trace_arguments(model, options); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return detail::arc_length_from(model, unloaded_start(model, std::move(system)), options);
}

}  // namespace welv_analysis::nonlinear
