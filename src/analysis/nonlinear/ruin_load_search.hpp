// The ruin-load search over a nonlinear system of any element kind: the bodies of the templates
// that ruin_load.hpp declares, for a unit that instantiates them on its element kind
// (ruin_load_search.cpp does for the co-rotational beam). The method is described in
// ruin_load.hpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/base/fixed_pattern.hpp"
#include "analysis/nonlinear/nonlinear_error.hpp"
#include "analysis/nonlinear/nonlinear_system.hpp"
#include "analysis/nonlinear/path_start.hpp"
#include "analysis/nonlinear/ruin_load.hpp"
#include "elements/element.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_analysis::nonlinear {

namespace detail {

// Whether `reached` lies near the tangent's prediction `from` + `first` of a load step, as a
// state on the path continued from `from` does (ruin_load_search.cpp); NaN lies nowhere. The
// displacements are measured weighted by `motion`, the system's scale (dof_scale.hpp), so that
// the verdict does not depend on the units.
[[nodiscard]] bool near_prediction(std::span<const double> reached, std::span<const double> from,
                                   std::span<const double> first,
                                   std::span<const double> motion);

// Whether a Newton correction `next` is small beside the step's first correction `first`, as
// it is where the iterates converge on the path (ruin_load_search.cpp); NaN is not. Weighted by
// `motion` as near_prediction is.
[[nodiscard]] bool converging(std::span<const double> next, std::span<const double> first,
                              std::span<const double> motion);

}  // namespace detail

template <welv_elements::StateElement Element>
typename RuinProbe<Element>::Outcome ruin_probe(const NonlinearSystem<Element>& s,
                                                PatternFactor& factor,
                                                typename RuinProbe<Element>::State state,
                                                double lambda_a, double lambda_b,
                                                PathScratch<Element>& scratch,
                                                const RuinLoadOptions& o) {
  using Probe = RuinProbe<Element>;
  const std::size_t n = s.n;
  welv_solver::CscMatrix& k = scratch.tangent;
  std::vector<double>& du = scratch.du;
  std::optional<typename Probe::Certified> certified;
  std::uint64_t total = 0;
  const auto fired = [&](RuinOracle::Kind oracle) -> typename Probe::Outcome {
    return typename Probe::Fired{RuinOracle{oracle}, std::move(certified), total};
  };
  // The multiplier of the equilibrium the probe stands on (its displacements are kept in
  // scratch.from, to go back to when a load step leaves the path) and the target of a step cut
  // short of its sub-increment.
  double at = lambda_a;
  std::optional<double> cut_to;

  for (std::uint64_t p = 1; p <= o.substeps;) {
    if (auto stop = requested_stop()) return std::move(*stop);
    const double lambda_p =
        p == o.substeps ? lambda_b
                        : lambda_a + (static_cast<double>(p) / static_cast<double>(o.substeps)) *
                                         (lambda_b - lambda_a);
    const double lambda = cut_to.value_or(lambda_p);
    for (std::size_t i = 0; i < n; ++i) scratch.f_ext[i] = lambda * s.f[i];
    ResidualNorms norms =
        s.residual(state.elements, scratch.f_ext, scratch.force, scratch.r);
    double tol = residual_tolerance(o.tol_rel, norms.ref, s.rounding_floor(state.elements, state.u));
    // The residual over the reference load, as a refusal reports it.
    const auto res = [&] { return s.relative(norms.res); };

    // Newton from the state of the previous sub-increment, on the tangent of every iterate. A
    // probe never iterates on an indefinite tangent: the first iteration's tangent is that of
    // the certified state before it, positive definite; a later one with a negative pivot means
    // the iterates have left the stable branch the probe started on, and the oracle fires there:
    // LostStability when the iterates still converge on the path continued from the certified
    // state (the correction the indefinite tangent gives is small beside the first): the path
    // goes on, unstable, as the primary path of a perfect structure does past its bifurcation;
    // Diverged when they do not (past a fold, where the path has no equilibrium, or an
    // overshoot near a critical point). Without this, Newton at a multiplier past a fold, its
    // tangent nearly singular, throws the state across the fold and may settle on a remote
    // stable branch (a snapped-through arch) and certify a multiplier the structure never
    // reaches from its certified state; a residual that must decrease does not prevent it.
    //
    // The step is halved only while an element refuses the state it leads to or the residual
    // there is not finite, as in co-rotational statics, and for the same reason: a good Newton
    // step on a slender frame raises the residual, and a probe halving it to lower the residual
    // stalls and reports a failure far below the real one (an end moment rolling a cantilever up
    // stalls below a tenth of the moment that takes it to the rotation chart's limit).
    std::uint64_t i = 0;
    if (!(residual_met(norms, tol, o.tol_abs) && all_entries_finite(scratch.r, {}))) {
      scratch.from = state.u;
      for (;;) {
        if (auto stop = requested_stop()) return std::move(*stop);
        if (i == o.max_iterations) {
          return fired(RuinOracle::Diverged{lambda, o.max_iterations, res()});
        }
        s.tangent(state.elements, k);
        auto ok = s.factorise(factor, k);
        ++i;
        ++total;
        if (!ok) {
          if (ok.error().kind == welv_solver::SolveError::Kind::Singular) {
            return fired(RuinOracle::Diverged{lambda, i, res()});
          }
          return solve_error(std::move(ok.error()));
        }
        if (const std::uint64_t neg = factor.factor->inertia().negative; neg > 0) {
          if (i > 1) {
            // The correction this tangent gives: a small one means the iterates converge on the
            // path continued from the certified state, whose equilibrium there is unstable.
            solve(factor, scratch.r, du);
            if (detail::converging(du, scratch.first, s.scale.motion)) {
              return fired(RuinOracle::LostStability{lambda, neg});
            }
          }
          return fired(RuinOracle::Diverged{lambda, i, res()});
        }
        solve(factor, scratch.r, du);
        if (i == 1) scratch.first = du;
        double alpha = 1.0;
        double tol_t = 0.0;
        ResidualNorms trial_norms;
        for (std::uint64_t t = 1;; ++t) {
          for (std::size_t j = 0; j < n; ++j) scratch.u_trial[j] = state.u[j] + alpha * du[j];
          bool pass = false;
          if (s.eval_all(scratch.u_trial, scratch.trial_full, scratch.trial)) {
            trial_norms = s.residual(scratch.trial, scratch.f_ext, scratch.force, scratch.r);
            tol_t = residual_tolerance(o.tol_rel, trial_norms.ref,
                                       s.rounding_floor(scratch.trial, scratch.u_trial));
            pass = all_entries_finite(scratch.r, {});
          }
          if (pass) break;
          if (t == o.max_backtracks) return fired(RuinOracle::Diverged{lambda, i, res()});
          alpha *= 0.5;
        }
        state.u.swap(scratch.u_trial);
        state.full.swap(scratch.trial_full);
        state.elements.swap(scratch.trial);
        norms = trial_norms;
        tol = tol_t;
        if (residual_met(norms, tol, o.tol_abs)) break;
      }
    }

    // An equilibrium certifies the step only when it lies on the path continued from the
    // equilibrium the step started on. Past a fold there is no equilibrium near the path, and
    // Newton, every iterate's tangent still positive definite, may settle on a remote stable
    // branch (a frame after its snap-through); that state passes every other test. On the path,
    // the first Newton correction (the tangent's prediction of the step) is the step's
    // displacement to first order; off it, the corrections after the first outgrow it. Such a
    // step is cut in half and taken again from the equilibrium before it, down to half the
    // bracket's tolerance, below which the oracle fires: the path ends within the tolerance.
    if (i > 0 && !detail::near_prediction(state.u, scratch.from, scratch.first, s.scale.motion)) {
      // Back to the equilibrium at `at`: its records again, the evaluation being a pure function
      // of the state, which it accepted before.
      state.u.swap(scratch.from);
      if (auto back = s.eval_all(state.u, state.full, state.elements); !back) {
        return std::move(back.error());
      }
      // Also when no double lies strictly between: the halving would retry the same step.
      const double half = at + 0.5 * (lambda - at);
      if (lambda - at <= 0.5 * o.lambda_tol_rel * std::fabs(lambda) || half <= at ||
          half >= lambda) {
        return fired(RuinOracle::Diverged{lambda, i, res()});
      }
      cut_to = half;
      continue;
    }

    // The converged sub-increment is certified when its tangent is positive definite.
    s.tangent(state.elements, k);
    if (auto ok = s.factorise(factor, k); !ok) {
      if (ok.error().kind == welv_solver::SolveError::Kind::Singular) {
        return fired(RuinOracle::SingularTangent{lambda});
      }
      return solve_error(std::move(ok.error()));
    }
    if (const std::uint64_t neg = factor.factor->inertia().negative; neg > 0) {
      return fired(RuinOracle::TangentIndefinite{lambda, neg});
    }
    at = lambda;
    if (cut_to) {
      // A cut step: the rest of the sub-increment from here.
      certified = typename Probe::Certified{lambda, state};
      cut_to.reset();
      continue;
    }
    if (p < o.substeps) certified = typename Probe::Certified{lambda, state};
    ++p;
  }
  return typename Probe::Stable{std::move(state), total};
}

namespace detail {

// The bracket from the start of the path (unloaded_start), the options checked.
template <welv_elements::StateElement Element>
std::expected<RuinLoad, RuinError> ruin_load_from(
    const welv_model::Model& model, std::expected<PathStart<Element>, StartFailure> started,
    const RuinLoadOptions& o) {
  using Probe = RuinProbe<Element>;
  const auto fail = [](RuinError::Kind kind) {
    return std::unexpected(RuinError{std::move(kind)});
  };
  if (!started) {
    return std::unexpected(start_error<RuinError>(std::move(started.error())));
  }
  const NonlinearSystem<Element>& s = started->system;
  PatternFactor& factor = started->factor;
  PathScratch<Element> scratch = PathScratch<Element>::make(s);

  // The certified state S at lo: the unloaded one to begin with.
  typename Probe::State certified{std::vector<double>(s.n, 0.0),
                                  std::vector<double>(s.n_full, 0.0),
                                  std::move(started->elements)};
  double lo = 0.0;
  double hi = o.lambda_init;
  std::uint64_t probes = 0;
  std::optional<RuinOracle> oracle;

  // One probe from a copy of S to `target`: a stable end moves S and lo there; a fired oracle
  // becomes the evidence at hi, and the last sub-increment it certified, if any, moves S and lo
  // forward (never back: every sub-increment lies beyond lo). False when the probe was stable.
  const auto probe = [&](double target) -> std::expected<bool, RuinError> {
    ++probes;
    typename Probe::Outcome out = ruin_probe(s, factor, certified, lo, target, scratch, o);
    if (auto* e = std::get_if<NonlinearError>(&out)) return fail(RuinError::Corot{std::move(*e)});
    if (auto* stable = std::get_if<typename Probe::Stable>(&out)) {
      certified = std::move(stable->state);
      lo = target;
      return false;
    }
    typename Probe::Fired& f = std::get<typename Probe::Fired>(out);
    hi = oracle_lambda(f.oracle);
    oracle = std::move(f.oracle);
    if (f.certified) {
      lo = f.certified->lambda;
      certified = std::move(f.certified->state);
    }
    return true;
  };

  // Growth: lambda_init, then growth times the last stable multiplier. When the next one would
  // pass lambda_max, lambda_max itself is probed before the direction is called stable: a
  // failure between the last stable multiplier and the cap is there to be bracketed.
  for (;;) {
    auto failed = probe(hi);
    if (!failed) return std::unexpected(std::move(failed.error()));
    if (*failed) break;
    const double next = o.growth * hi;
    if (next > o.lambda_max) {
      if (!(o.lambda_max > lo)) return fail(RuinError::NoFailureBelowCap{o.lambda_max});
      hi = o.lambda_max;
      failed = probe(hi);
      if (!failed) return std::unexpected(std::move(failed.error()));
      if (!*failed) return fail(RuinError::NoFailureBelowCap{o.lambda_max});
      break;
    }
    hi = next;
  }

  // Bisection to a width of lambda_tol_rel relative to hi (the fold's square-root conditioning
  // makes 1e-6 the useful floor), or until no double lies strictly inside.
  while (hi - lo > o.lambda_tol_rel * hi) {
    const double mid = (lo + hi) * 0.5;
    if (mid <= lo || mid >= hi) break;
    auto failed = probe(mid);
    if (!failed) return std::unexpected(std::move(failed.error()));
  }

  return RuinLoad{std::move(*oracle), std::move(certified.full), node_ids(model), lo, hi, probes};
}

}  // namespace detail

template <welv_elements::StateElement Element>
std::expected<RuinLoad, RuinError> ruin_load(
    const welv_model::Model& model, std::expected<NonlinearSystem<Element>, NonlinearError> system,
    const RuinLoadOptions& options) {
  if (auto ok = check_options(options); !ok) return std::unexpected(std::move(ok.error()));
  return detail::ruin_load_from(model, unloaded_start(model, std::move(system)), options);
}

}  // namespace welv_analysis::nonlinear
