#include "analysis/ruin_load.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "analysis/corot/corot_system.hpp"
#include "analysis/path_start.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"
#include "model/model.hpp"

namespace welv_analysis::nonlinear {

namespace {

using welv_common::Num;
using E = RuinError;

std::unexpected<RuinError> fail(E::Kind kind) {
  return std::unexpected(RuinError{std::move(kind)});
}

}  // namespace

double oracle_lambda(const RuinOracle& oracle) {
  return std::visit([](const auto& o) { return o.lambda; }, oracle.kind);
}

std::string to_string(const RuinError& error) {
  return std::visit(
      welv_common::Overloaded{
          [](const E::BadOptions& e) { return fmt::format("bad ruin-load options: {}", e.reason); },
          [](const E::Corot& e) {
            return fmt::format("ruin-load (corot surface): {}", corot::to_string(e.error));
          },
          [](const E::ZeroLoad&) {
            return std::string(
                "ruin-load: the load case assembles to a zero free-DOF vector \u2014 there is no "
                "load direction to scale");
          },
          [](const E::UnstableStart& e) {
            return fmt::format(
                "ruin-load: the tangent at zero load is not positive-definite ({} negative "
                "pivots) \u2014 the unloaded structure is already unstable",
                e.negative_pivots);
          },
          [](const E::NoFailureBelowCap& e) {
            return fmt::format(
                "ruin-load: stable at every certified multiplier up to lambda_max = {:.3e} \u2014 "
                "this load direction does not fail below the cap",
                Num{e.lambda_max});
          },
      },
      error.kind);
}

std::expected<void, RuinError> check_options(const RuinLoadOptions& o) {
  const auto bad = [](const char* reason) { return fail(E::BadOptions{reason}); };
  const auto finite_positive = [](double v) { return std::isfinite(v) && v > 0.0; };
  const auto finite_non_negative = [](double v) { return std::isfinite(v) && v >= 0.0; };
  // Written so that a NaN fails every test.
  if (o.max_iterations == 0) return bad("max_iterations must be >= 1");
  if (o.substeps == 0) return bad("substeps must be >= 1");
  if (o.max_backtracks == 0) return bad("max_backtracks must be >= 1");
  if (!finite_positive(o.tol_rel)) return bad("tol_rel must be finite and > 0");
  if (!finite_non_negative(o.tol_abs)) return bad("tol_abs must be finite and >= 0");
  if (!finite_positive(o.tol_energy_rel)) return bad("tol_energy_rel must be finite and > 0");
  if (!finite_non_negative(o.tol_energy_abs)) return bad("tol_energy_abs must be finite and >= 0");
  if (!finite_positive(o.lambda_init)) return bad("lambda_init must be finite and > 0");
  if (!(std::isfinite(o.growth) && o.growth > 1.0)) return bad("growth must be finite and > 1");
  if (!(std::isfinite(o.lambda_max) && o.lambda_max >= o.lambda_init)) {
    return bad("lambda_max must be finite and >= lambda_init");
  }
  if (!(std::isfinite(o.lambda_tol_rel) && o.lambda_tol_rel > 0.0 && o.lambda_tol_rel < 1.0)) {
    return bad("lambda_tol_rel must be finite, > 0 and < 1");
  }
  return {};
}

ProbeOutcome ruin_probe(const corot::CorotSystem& s, PatternFactor& factor, CorotState state,
                        double lambda_a, double lambda_b, NewtonScratch& scratch,
                        const RuinLoadOptions& o) {
  const std::size_t n = s.n;
  welv_solver::CscMatrix& k = scratch.tangent;
  std::vector<double>& du = scratch.du;
  std::optional<Certified> certified;
  std::uint64_t total = 0;
  const auto fired = [&](RuinOracle::Kind oracle) -> ProbeOutcome {
    return ProbeFired{RuinOracle{oracle}, std::move(certified), total};
  };

  for (std::uint64_t p = 1; p <= o.substeps; ++p) {
    const double lambda =
        p == o.substeps ? lambda_b
                        : lambda_a + (static_cast<double>(p) / static_cast<double>(o.substeps)) *
                                         (lambda_b - lambda_a);
    for (std::size_t i = 0; i < n; ++i) scratch.f_ext[i] = lambda * s.f[i];
    corot::ResidualNorms norms =
        s.residual(state.elements, scratch.f_ext, scratch.force, scratch.r);
    double res = norms.res;
    double tol = residual_tolerance(o.tol_rel, o.tol_abs, norms.ref);

    // Newton from the state of the previous sub-increment, on the tangent of every iterate. A
    // probe never iterates on an indefinite tangent: the first iteration's tangent is that of
    // the certified state before it, positive definite; a later one with a negative pivot means
    // the iterates have left the stable branch the probe started on, and the oracle fires there
    // (Diverged). Without this, Newton at a multiplier past a fold, its tangent nearly singular,
    // throws the state across the fold and may settle on a remote stable branch (a snapped-through
    // arch) and certify a multiplier the structure never reaches from its certified state; a
    // residual that must decrease does not prevent it.
    //
    // The step is halved only while an element refuses the state it leads to or the residual
    // there is not finite, as in co-rotational statics, and for the same reason: a good Newton
    // step on a slender frame raises the residual, and a probe halving it to lower the residual
    // stalls and reports a failure far below the real one (an end moment rolling a cantilever up
    // stalls below a tenth of the moment that takes it to the rotation chart's limit).
    if (!(res <= tol && corot::all_entries_finite(scratch.r, {}))) {
      for (std::uint64_t i = 0;;) {
        if (i == o.max_iterations) {
          return fired(RuinOracle::Diverged{lambda, o.max_iterations, res});
        }
        s.tangent(state.elements, k);
        auto ok = factorise(factor, k);
        ++i;
        ++total;
        if (!ok) {
          if (ok.error().kind == welv_solver::SolveError::Kind::Singular) {
            return fired(RuinOracle::Diverged{lambda, i, res});
          }
          return solve_error(std::move(ok.error()));
        }
        if (factor.factor->inertia().negative > 0) {
          return fired(RuinOracle::Diverged{lambda, i, res});
        }
        solve(factor, scratch.r, du);
        double alpha = 1.0;
        double tol_t = 0.0;
        for (std::uint64_t t = 1;; ++t) {
          for (std::size_t j = 0; j < n; ++j) scratch.u_trial[j] = state.u[j] + alpha * du[j];
          bool pass = false;
          if (s.eval_all(scratch.u_trial, scratch.trial_full, scratch.trial)) {
            norms = s.residual(scratch.trial, scratch.f_ext, scratch.force, scratch.r);
            tol_t = residual_tolerance(o.tol_rel, o.tol_abs, norms.ref);
            pass = corot::all_entries_finite(scratch.r, {});
          }
          if (pass) break;
          if (t == o.max_backtracks) return fired(RuinOracle::Diverged{lambda, i, res});
          alpha *= 0.5;
        }
        state.u.swap(scratch.u_trial);
        state.full.swap(scratch.trial_full);
        state.elements.swap(scratch.trial);
        res = norms.res;
        tol = tol_t;
        if (res <= tol) break;
      }
    }

    // The converged sub-increment is certified when its tangent is positive definite.
    s.tangent(state.elements, k);
    if (auto ok = factorise(factor, k); !ok) {
      if (ok.error().kind == welv_solver::SolveError::Kind::Singular) {
        return fired(RuinOracle::SingularTangent{lambda});
      }
      return solve_error(std::move(ok.error()));
    }
    if (const std::uint64_t neg = factor.factor->inertia().negative; neg > 0) {
      return fired(RuinOracle::TangentIndefinite{lambda, neg});
    }
    if (p < o.substeps) certified = Certified{lambda, state};
  }
  return ProbeStable{std::move(state), total};
}

std::expected<RuinLoad, RuinError> ruin_load(const welv_model::Model& model,
                                             const RuinLoadOptions& o) {
  if (auto ok = check_options(o); !ok) return std::unexpected(std::move(ok.error()));
  auto started = unloaded_start(model);
  if (!started) {
    return std::unexpected(start_error<RuinError>(std::move(started.error())));
  }
  const corot::CorotSystem& s = started->system;
  PatternFactor& factor = started->factor;
  NewtonScratch scratch = NewtonScratch::make(s);

  // The certified state S at lo: the unloaded one to begin with.
  CorotState certified{std::vector<double>(s.n, 0.0), std::vector<double>(s.n_full, 0.0),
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
    ProbeOutcome out = ruin_probe(s, factor, certified, lo, target, scratch, o);
    if (auto* e = std::get_if<corot::NonlinearError>(&out)) return fail(E::Corot{std::move(*e)});
    if (auto* stable = std::get_if<ProbeStable>(&out)) {
      certified = std::move(stable->state);
      lo = target;
      return false;
    }
    ProbeFired& f = std::get<ProbeFired>(out);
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
      if (!(o.lambda_max > lo)) return fail(E::NoFailureBelowCap{o.lambda_max});
      hi = o.lambda_max;
      failed = probe(hi);
      if (!failed) return std::unexpected(std::move(failed.error()));
      if (!*failed) return fail(E::NoFailureBelowCap{o.lambda_max});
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

  RuinLoad out{std::move(*oracle), std::move(certified.full), {}, lo, hi, probes};
  out.node_ids.reserve(model.nodes.size());
  for (const welv_model::Node& node : model.nodes) out.node_ids.push_back(node.id);
  return out;
}

}  // namespace welv_analysis::nonlinear
