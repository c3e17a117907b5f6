#include "analysis/corot/newton.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <Eigen/Core>

#include "analysis/corot/corot_system.hpp"
#include "analysis/failing_dof.hpp"
#include "analysis/fixed_pattern.hpp"
#include "common/extremes.hpp"
#include "common/interrupt.hpp"
#include "model/model.hpp"
#include "model/node.hpp"

namespace welv_analysis::corot {

namespace {

using welv_common::nan_max;
using E = NonlinearError;

constexpr double kTiny = std::numeric_limits<double>::min();  // 2.2250738585072014e-308

std::unexpected<NonlinearError> bad_options(const char* reason) {
  return std::unexpected(NonlinearError{E::BadOptions{reason}});
}

std::unexpected<NonlinearError> solve_failure(welv_solver::SolveError e) {
  return std::unexpected(NonlinearError{E::Analysis{AnalysisError{AnalysisError::Solve{std::move(e)}}}});
}

std::unexpected<NonlinearError> interrupted() {
  return std::unexpected(NonlinearError{E::Analysis{AnalysisError{AnalysisError::Interrupted{}}}});
}

// tol_rel x ref, never below tol_abs nor below the residual that rounding leaves at the state
// (`floor`, CorotSystem::rounding_floor); a NaN product (an infinite reference times ...) falls
// back to the others.
double residual_tolerance(const NonlinearOptions& o, double ref, double floor) {
  return nan_max(nan_max(o.tol_rel * ref, o.tol_abs), floor);
}

// The node a trial state put at or beyond the rotation chart's limit, when that is why the
// state was refused (`full`: the state, as eval_all wrote it).
std::optional<E::ChartLimit> beyond_chart(const CorotSystem& s, const welv_model::Model& model,
                                          const std::expected<void, NonlinearError>& evaluated,
                                          std::span<const double> full) {
  if (evaluated) return std::nullopt;
  const auto* refused = std::get_if<E::InvalidState>(&evaluated.error().kind);
  using Kind = CorotInvalid::Kind;
  if (refused == nullptr || refused->reason.kind != Kind::NodalRotationAtChartLimit) {
    return std::nullopt;
  }
  for (const CorotElement& el : s.elements) {
    if (el.bar_id != refused->bar) continue;
    // The element looks at its origin first. Six values per node: dx, dy, dz, then theta.
    const auto angle = [&](std::size_t node) {
      const double* th = full.data() + node * 6 + 3;
      return std::sqrt(th[0] * th[0] + th[1] * th[1] + th[2] * th[2]);
    };
    const std::size_t node =
        angle(el.node_i) >= welv_elements::corot::kChartLimit ? el.node_i : el.node_j;
    return E::ChartLimit{model.nodes[node].id, refused->reason.value};
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, NonlinearError> check_options(const NonlinearOptions& o) {
  // Written so that a NaN fails every test.
  if (o.max_iterations == 0) return bad_options("max_iterations must be >= 1");
  if (o.substeps == 0) return bad_options("substeps must be >= 1");
  if (o.max_backtracks == 0) return bad_options("max_backtracks must be >= 1");
  if (o.max_iterations > kMaxIterations) return bad_options("max_iterations must be <= 10000");
  if (o.substeps > kMaxSubsteps) return bad_options("substeps must be <= 1000000");
  if (o.max_backtracks > kMaxBacktracks) return bad_options("max_backtracks must be <= 2000");
  if (!(std::isfinite(o.tol_rel) && o.tol_rel > 0.0)) {
    return bad_options("tol_rel must be finite and > 0");
  }
  if (!(std::isfinite(o.tol_abs) && o.tol_abs >= 0.0)) {
    return bad_options("tol_abs must be finite and >= 0");
  }
  if (!(std::isfinite(o.tol_energy_rel) && o.tol_energy_rel > 0.0)) {
    return bad_options("tol_energy_rel must be finite and > 0");
  }
  if (!(std::isfinite(o.tol_energy_abs) && o.tol_energy_abs >= 0.0)) {
    return bad_options("tol_energy_abs must be finite and >= 0");
  }
  return {};
}

namespace {

// The Newton run on the system built of `model`.
std::expected<NonlinearResults, NonlinearError> newton_on(const welv_model::Model& model,
                                                          const CorotSystem& s,
                                                          const NonlinearOptions& o) {
  const std::size_t n = s.n;

  // Every buffer of the run, allocated once; a trial state writes its own element records, which
  // become the current ones when it is accepted.
  std::vector<double> u(n, 0.0);
  std::vector<double> u_trial(n, 0.0);
  std::vector<double> full(s.n_full, 0.0);
  std::vector<double> f_ext(n, 0.0);
  std::vector<double> r(n, 0.0);
  std::vector<double> r0(n, 0.0);
  std::vector<double> du(n, 0.0);
  std::vector<ElementEval> current;
  std::vector<ElementEval> trial;
  if (auto ok = s.eval_all(u, full, current); !ok) return std::unexpected(std::move(ok.error()));
  welv_solver::CscMatrix k = s.pattern;
  PatternFactor factor;
  std::vector<double> trace;
  std::uint64_t total_iterations = 0;

  const auto not_converged = [&](std::uint64_t step, std::uint64_t iterations, double res,
                                 double tol, std::optional<E::ChartLimit> chart_limit = {}) {
    return std::unexpected(NonlinearError{
        E::NotConverged{trace, step, o.substeps, iterations, res, tol, chart_limit}});
  };

  for (std::uint64_t step = 1; step <= o.substeps; ++step) {
    if (welv_common::interrupt_requested()) return interrupted();
    const double lambda = static_cast<double>(step) / static_cast<double>(o.substeps);
    for (std::size_t i = 0; i < n; ++i) f_ext[i] = lambda * s.f[i];
    const ResidualNorms start = s.residual(current, f_ext, full, r);
    double res = start.res;
    double tol = residual_tolerance(o, start.ref, s.rounding_floor(current, u));
    trace.push_back(res);
    if (res <= tol) continue;

    std::uint64_t iterations = 0;
    std::optional<double> energy_ref;  // the energy of the substep's first accepted correction
    for (;;) {
      if (welv_common::interrupt_requested()) return interrupted();
      if (iterations == o.max_iterations) {
        return not_converged(step, o.max_iterations, res, tol);
      }
      s.tangent(current, k);
      if (auto f = s.factorise(factor, k); !f) {
        name_failing_dof(f.error(), model, s.dofs);
        return solve_failure(std::move(f.error()));
      }
      du = r;
      Eigen::Map<Eigen::MatrixXd> rhs(du.data(), static_cast<Eigen::Index>(n), 1);
      welv_solver::SparseLdlt{}.solve_in_place(*factor.factor, rhs);
      r0 = r;
      ++iterations;
      ++total_iterations;

      // Line search: the step is halved while an element refuses the state it leads to (beyond
      // the rotation chart, a collapsed chord, a local rotation above the guard) or the residual
      // there is not finite; the first trial free of both is taken, whether its residual is
      // lower or not.
      //
      // A lower residual is not asked for: in a slender frame a good Newton step raises it. The
      // step moves the nodes along the tangent, off the curve on which the chords keep their
      // length, and the axial stiffness (EA/l, orders of magnitude above the bending stiffness)
      // makes a residual of a hundred times the load increment out of that small stretch; the
      // next step restores the chord lengths in one stroke. Halved to lower the residual, the
      // steps shrink to a few hundredths and Newton crawls along the curve: an end moment that
      // rolls a cantilever of 8 bars up in 8 substeps takes 5 iterations per substep in full
      // steps, and more than 30 in its first substep halved; a long deck in compression and a
      // column pushed past its critical load under a lateral force converge in full steps only.
      //
      // When every trial crosses the rotation chart's limit, the iterates have crept up to it
      // and the state they head for lies beyond: the failure names the node, as more substeps
      // would end the same way.
      double alpha = 1.0;
      ResidualNorms norms;
      double tol_trial = 0.0;
      std::optional<E::ChartLimit> chart_limit;
      for (std::uint64_t t = 1;; ++t) {
        for (std::size_t i = 0; i < n; ++i) u_trial[i] = u[i] + alpha * du[i];
        bool pass = false;
        const auto evaluated = s.eval_all(u_trial, full, trial);
        if (evaluated) {
          norms = s.residual(trial, f_ext, full, r);
          tol_trial = residual_tolerance(o, norms.ref, s.rounding_floor(trial, u_trial));
          pass = all_entries_finite(r, {});
        }
        if (pass) break;
        chart_limit = t == 1 || chart_limit ? beyond_chart(s, model, evaluated, full)
                                            : std::nullopt;
        if (t == o.max_backtracks) return not_converged(step, iterations, res, tol, chart_limit);
        alpha *= 0.5;
      }
      u.swap(u_trial);
      current.swap(trial);
      res = norms.res;
      tol = tol_trial;
      trace.push_back(res);

      // The energy of the accepted correction against the residual it was solved for; the
      // substep's first one is the reference of the others.
      double work = 0.0;
      for (std::size_t i = 0; i < n; ++i) work += (alpha * du[i]) * r0[i];
      const double energy = std::fabs(work);
      if (!energy_ref) energy_ref = nan_max(energy, kTiny);
      if (res <= tol && energy <= nan_max(o.tol_energy_rel * *energy_ref, o.tol_energy_abs)) {
        break;
      }
    }
  }

  NonlinearResults out;
  out.u_full.assign(s.n_full, 0.0);
  s.scatter_state(u, out.u_full);
  s.internal_forces(current, full);
  out.reactions = vector_difference(full, s.f_full);
  if (!all_entries_finite(out.u_full, out.reactions)) {
    return solve_failure(welv_solver::SolveError{welv_solver::SolveError::Kind::NonFinite,
                                                 "corot converged state"});
  }
  out.bar_forces_local.reserve(s.elements.size());
  out.bar_deformations.reserve(s.elements.size());
  for (std::size_t i = 0; i < s.elements.size(); ++i) {
    BarLocalForces& f = out.bar_forces_local.emplace_back();
    f.bar = s.elements[i].bar_id;
    for (int c = 0; c < 12; ++c) f.values[static_cast<std::size_t>(c)] = current[i].f_local[c];
    BarDeformations& d = out.bar_deformations.emplace_back();
    d.bar = s.elements[i].bar_id;
    for (int c = 0; c < 7; ++c) d.values[static_cast<std::size_t>(c)] = current[i].deformations[c];
  }
  out.residual_trace = std::move(trace);
  out.node_ids.reserve(model.nodes.size());
  for (const welv_model::Node& node : model.nodes) out.node_ids.push_back(node.id);
  out.iterations = total_iterations;
  return out;
}

}  // namespace

std::expected<NonlinearResults, NonlinearError> solve_nonlinear(const welv_model::Model& model,
                                                                const NonlinearOptions& o) {
  if (auto ok = check_options(o); !ok) return std::unexpected(std::move(ok.error()));
  auto built = CorotSystem::build(model);
  if (!built) return std::unexpected(std::move(built.error()));
  return newton_on(model, *built, o);
}

std::expected<NonlinearResults, NonlinearError> solve_nonlinear(
    const welv_model::ValidatedModel& model, const NonlinearOptions& o) {
  if (auto ok = check_options(o); !ok) return std::unexpected(std::move(ok.error()));
  auto built = CorotSystem::build(model);
  if (!built) return std::unexpected(std::move(built.error()));
  return newton_on(model_of(model), *built, o);
}

}  // namespace welv_analysis::corot
