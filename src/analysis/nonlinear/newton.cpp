#include "analysis/nonlinear/newton.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/failing_dof.hpp"
#include "analysis/nonlinear/corot_system.hpp"
#include "analysis/nonlinear/load_stepping.hpp"
#include "common/tolerance.hpp"
#include "elements/node_dofs.hpp"
#include "model/model.hpp"
#include "model/node.hpp"

namespace welv_analysis::nonlinear {

using welv_elements::kDofsPerNode;

namespace {

using E = NonlinearError;

std::unexpected<NonlinearError> bad_options(std::string reason) {
  return std::unexpected(NonlinearError{E::BadOptions{std::move(reason)}});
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
      const double* th = full.data() + node * kDofsPerNode + 3;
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
  if (auto fine = welv_common::too_fine_tolerance("tol_rel", o.tol_rel)) {
    return bad_options(std::move(*fine));
  }
  // At 1 or more the unloaded start's residual, as large as the loads, passes at once.
  if (!(o.tol_rel < 1.0)) return bad_options("tol_rel must be < 1");
  if (!(std::isfinite(o.tol_abs) && o.tol_abs >= 0.0)) {
    return bad_options("tol_abs must be finite and >= 0");
  }
  if (!(std::isfinite(o.tol_energy_rel) && o.tol_energy_rel > 0.0)) {
    return bad_options("tol_energy_rel must be finite and > 0");
  }
  if (auto fine = welv_common::too_fine_tolerance("tol_energy_rel", o.tol_energy_rel)) {
    return bad_options(std::move(*fine));
  }
  if (!(std::isfinite(o.tol_energy_abs) && o.tol_energy_abs >= 0.0)) {
    return bad_options("tol_energy_abs must be finite and >= 0");
  }
  return {};
}

namespace {

// What co-rotational statics gives the load-stepping Newton: the elements evaluated in
// parallel, the rounding floor of the state, the failure that names the node beyond the rotation
// chart, and its own refusals.
class CorotPolicy {
 public:
  using Error = NonlinearError;

  CorotPolicy(const welv_model::Model& model, const CorotSystem& s, const NonlinearOptions& o)
      : model_(model), s_(s), o_(o) {}

  std::expected<void, NonlinearError> evaluate(std::span<const double> u, std::span<double> full,
                                               std::vector<ElementEval>& out) const {
    return s_.eval_all(u, full, out);
  }
  double floor(std::span<const ElementEval> evals, std::span<const double> u,
               std::span<const double> /*full*/) const {
    return s_.rounding_floor(evals, u);
  }

  // When every trial crosses the rotation chart's limit, the iterates have crept up to it and
  // the state they head for lies beyond: the failure names the node, as more substeps would end
  // the same way.
  void rejected(std::uint64_t trial, const std::expected<void, NonlinearError>& evaluated,
                std::span<const double> full) {
    chart_limit_ = trial == 1 || chart_limit_ ? beyond_chart(s_, model_, evaluated, full)
                                              : std::nullopt;
  }
  // The beam has no history.
  void commit(std::span<const ElementEval> /*evals*/) {}
  void save() {}
  void restore() {}

  NonlinearError evaluation_failed(NonlinearError e) const { return e; }
  NonlinearError solve_failed(welv_solver::SolveError e) const {
    name_failing_dof(e, model_, s_.dofs);
    return solve_error(std::move(e));
  }
  NonlinearError interrupted() const { return interrupted_error(); }
  NonlinearError not_converged(E::NotConverged record, const NewtonOutcome& out) const {
    if (out.stop == NewtonOutcome::Stop::Backtracks) record.chart_limit = chart_limit_;
    record.substeps_argument = std::string(o_.substeps_argument);
    return NonlinearError{std::move(record)};
  }

 private:
  const welv_model::Model& model_;
  const CorotSystem& s_;
  const NonlinearOptions& o_;
  std::optional<E::ChartLimit> chart_limit_;  // of the current line search's trials
};

// The Newton run on the system built of `model`: equal substeps, none cut, each converged when
// both the residual and the energy of the last correction are small.
//
// The line search halves the step while an element refuses the state it leads to (beyond the
// rotation chart, a collapsed chord, a local rotation above the guard) or the residual there is
// not finite; the first trial free of both is taken, whether its residual is lower or not.
//
// A lower residual is not asked for: in a slender frame a good Newton step raises it. The step
// moves the nodes along the tangent, off the curve on which the chords keep their length, and
// the axial stiffness (EA/l, orders of magnitude above the bending stiffness) makes a residual of
// a hundred times the load increment out of that small stretch; the next step restores the chord
// lengths in one stroke. Halved to lower the residual, the steps shrink to a few hundredths and
// Newton crawls along the curve: an end moment that rolls a cantilever of 8 bars up in 8
// substeps takes 5 iterations per substep in full steps, and more than 30 in its first substep
// halved; a long deck in compression and a column pushed past its critical load under a lateral
// force converge in full steps only.
std::expected<NonlinearResults, NonlinearError> newton_on(const welv_model::Model& model,
                                                          const CorotSystem& s,
                                                          const NonlinearOptions& o) {
  NewtonControls controls = controls_of(o);
  controls.acceptance = NewtonControls::Acceptance::Finite;
  controls.energy = NewtonControls::EnergyTest{o.tol_energy_rel, o.tol_energy_abs};
  CorotPolicy policy(model, s, o);
  auto stepped = step_load(s, controls, policy);
  if (!stepped) return std::unexpected(std::move(stepped.error()));
  const std::vector<double>& u = stepped->u;
  const std::vector<ElementEval>& current = stepped->current;
  std::vector<double> full(s.n_full, 0.0);

  NonlinearResults out;
  out.u_full.assign(s.n_full, 0.0);
  s.scatter_state(u, out.u_full);
  s.internal_forces(current, full);
  out.reactions = vector_difference(full, s.f_full);
  if (!all_entries_finite(out.u_full, out.reactions)) {
    return std::unexpected(solve_error(welv_solver::SolveError{
        welv_solver::SolveError::Kind::NonFinite, "corot converged state"}));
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
  out.residual_trace = std::move(stepped->trace);
  out.node_ids = node_ids(model);
  out.iterations = stepped->iterations;
  return out;
}

}  // namespace

std::expected<void, NonlinearError> check_nonlinear_arguments(const welv_model::Model& model,
                                                              const NonlinearOptions& o) {
  if (auto ok = check_options(o); !ok) return std::unexpected(std::move(ok.error()));
  return check_system_scope(model);
}

std::expected<NonlinearResults, NonlinearError> solve_nonlinear(
    const welv_model::ValidatedModel& model, const NonlinearOptions& o) {
  if (auto ok = check_options(o); !ok) return std::unexpected(std::move(ok.error()));
  auto built = CorotSystem::build(model);
  if (!built) return std::unexpected(std::move(built.error()));
  return newton_on(model_of(model), *built, o);
}

}  // namespace welv_analysis::nonlinear
