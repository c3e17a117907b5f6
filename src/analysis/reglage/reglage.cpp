// Validation, the pieces of a pass (problem rows, equality-structure test, multipliers,
// constraint texts), the outer loop and the linear path of cable and load adjustment.
#include "analysis/reglage/reglage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/form_finding/jacobi_svd.hpp"
#include "analysis/reglage/reglage_path.hpp"
#include "analysis/static/inactive_component.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/structure.hpp"
#include "common/interrupt.hpp"
#include "common/tolerance.hpp"
#include "model/active_dofs.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/support.hpp"

namespace welv_analysis::reglage {

using welv_assembly::kDofsPerNode;

namespace {

using E = ReglageError;
using welv_optim::ConstraintRef;
using Tag = ConstraintRef::Tag;

std::unexpected<ReglageError> fail(E::Kind kind) { return std::unexpected(E{std::move(kind)}); }

bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }

// The text of a load kind in the refusal of a template case on the cable path: the kind's name,
// marked as distributed for the loads spread along a span (load_is_distributed).
std::string load_kind_text(const welv_model::Load& load) {
  const char* name = welv_model::load_kind_name(load);
  return welv_model::load_is_distributed(load) ? fmt::format("distributed ({})", name)
                                               : std::string(name);
}

double scaled_violation(const CompiledTarget& t, double y, double scale) {
  double v = 0.0;
  if (t.equality) {
    v = std::abs(y - t.value);
  } else {
    if (std::isfinite(t.value)) v = std::max(v, t.value - y);
    if (std::isfinite(t.upper)) v = std::max(v, y - t.upper);
    if (std::isnan(y)) v = y;
  }
  return v / scale;
}

}  // namespace

double max_violation(std::span<const CompiledTarget> targets, std::span<const double> values,
                     std::span<const double> scales) {
  double worst = 0.0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const double v = scaled_violation(targets[i], values[i], scales[i]);
    if (v > worst) worst = v;  // a NaN term is skipped
  }
  return worst;
}

std::vector<double> unknown_units(const Problem& pb) {
  std::vector<double> units(pb.unknowns.size(), 1.0);
  for (std::size_t k = 0; k < units.size() && k < pb.resolved.size(); ++k) {
    const Resolved& r = pb.resolved[k];
    if (!r.is_case && std::isfinite(r.base_l0) && r.base_l0 > 0.0) units[k] = r.base_l0;
  }
  return units;
}

double measure_case(const CompiledTarget& t, const CaseResult& c) {
  switch (t.kind) {
    case ObservableKind::Displacement: return c.u_full[t.slot];
    case ObservableKind::Reaction: return c.reactions.value(t.slot);
    case ObservableKind::BarForce: return c.bar_forces.value(t.slot).f_local[t.component];
    case ObservableKind::CableTension: break;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

welv_optim::OptimProblem compile_problem(std::size_t n, std::span<const double> weights,
                                         std::span<const std::pair<double, double>> bounds,
                                         const std::vector<std::vector<double>>& s,
                                         std::span<const CompiledTarget> targets,
                                         std::span<const double> v, std::span<const double> x0) {
  welv_optim::OptimProblem p;
  p.weights.assign(weights.begin(), weights.end());
  p.n = n;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const CompiledTarget& t = targets[i];
    const std::vector<double>& r = s[i];
    double c = 0.0;
    for (std::size_t k = 0; k < n; ++k) c += r[k] * x0[k];
    if (t.equality) {
      p.eq.push_back({{Tag::TargetEquality, i}, r, t.value - v[i] + c});
      continue;
    }
    if (std::isfinite(t.upper)) p.ineq.push_back({{Tag::TargetUpper, i}, r, t.upper - v[i] + c});
    if (std::isfinite(t.value)) {
      std::vector<double> neg(n);
      for (std::size_t k = 0; k < n; ++k) neg[k] = -r[k];
      p.ineq.push_back({{Tag::TargetLower, i}, std::move(neg), -(t.value - v[i] + c)});
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (std::isfinite(bounds[k].second)) {
      std::vector<double> e(n, 0.0);
      e[k] = 1.0;
      p.ineq.push_back({{Tag::UnknownUpper, k}, std::move(e), bounds[k].second});
    }
    if (std::isfinite(bounds[k].first)) {
      std::vector<double> e(n, 0.0);
      e[k] = -1.0;
      p.ineq.push_back({{Tag::UnknownLower, k}, std::move(e), -bounds[k].first});
    }
  }
  return p;
}

std::expected<void, ReglageError> check_equality_structure(std::span<const EqualityRow> rows,
                                                           double svd_rank_tol) {
  const std::size_t m = rows.size();
  if (m <= 1) return {};
  // Each unknown is first measured in units that make its largest coefficient 1, so that the
  // rank does not depend on the units the caller chose (exact dependence is kept).
  const std::size_t n = rows[0].coeffs.size();
  std::vector<std::span<const double>> coeffs;
  coeffs.reserve(m);
  for (const EqualityRow& row : rows) coeffs.emplace_back(row.coeffs);
  const std::vector<double> col = welv_optim::column_units(n, coeffs);
  std::vector<std::vector<double>> a(m);
  std::vector<double> row_max(m);
  for (std::size_t k = 0; k < m; ++k) {
    a[k] = rows[k].coeffs;
    for (std::size_t i = 0; i < n; ++i) a[k][i] /= col[i];
    double big = 0.0;
    for (double c : a[k]) big = std::max(big, std::abs(c));
    if (big == 0.0) big = 1e-300;
    row_max[k] = big;
    for (double& c : a[k]) c /= big;
  }
  std::vector<std::vector<double>> v(m, std::vector<double>(m, 0.0));
  auto sigma = form_finding::jacobi_svd(a, v);
  if (!sigma) return fail(E::SvdNotConverged{sigma.error()});
  double s_max = 0.0;
  std::size_t h = 0;
  for (std::size_t k = 0; k < m; ++k) {
    s_max = std::max(s_max, (*sigma)[k]);
    if ((*sigma)[k] < (*sigma)[h]) h = k;
  }
  if (s_max > 0.0 && !((*sigma)[h] / s_max < svd_rank_tol)) return {};
  const std::vector<double>& w = v[h];
  double w_max = 0.0;
  for (double x : w) w_max = std::max(w_max, std::abs(x));
  // Consistent rows ask increments that the null direction cancels, to the scale of the
  // increments and of the values they are taken from.
  std::vector<std::size_t> participants;
  double f = 0.0;
  double u = 1.0;
  for (std::size_t k = 0; k < m; ++k) {
    if (std::abs(w[k]) > 0.1 * w_max) participants.push_back(rows[k].target);
    f += w[k] * rows[k].increment / row_max[k];
    u = std::max({u, std::abs(rows[k].increment / row_max[k]),
                  std::abs(rows[k].value / row_max[k])});
  }
  if (std::abs(f) > 1e-8 * u) return fail(E::EqContradict{std::move(participants)});
  return fail(E::EqRedundant{std::move(participants)});
}

std::pair<std::vector<double>, std::vector<double>> net_multipliers(
    const welv_optim::OptimProblem& problem, const welv_optim::OptimSolution& solution,
    std::size_t m, std::size_t n) {
  std::vector<double> target(m, 0.0);
  std::vector<double> bound(n, 0.0);
  for (std::size_t k = 0; k < problem.eq.size(); ++k) {
    target[problem.eq[k].origin.index] = solution.eq_multipliers[k];
  }
  for (std::size_t j = 0; j < problem.ineq.size(); ++j) {
    const ConstraintRef& o = problem.ineq[j].origin;
    const double mu = solution.ineq_multipliers[j];
    switch (o.tag) {
      case Tag::TargetUpper: target[o.index] += mu; break;
      case Tag::TargetLower: target[o.index] -= mu; break;
      case Tag::UnknownUpper: bound[o.index] += mu; break;
      case Tag::UnknownLower: bound[o.index] -= mu; break;
      case Tag::TargetEquality: break;
    }
  }
  return {std::move(target), std::move(bound)};
}

std::string describe(const ConstraintRef& ref, std::span<const RegTarget> targets,
                     std::span<const RegUnknownEntry> unknowns) {
  switch (ref.tag) {
    case Tag::TargetEquality:
      return fmt::format("target {} equality on {}", ref.index,
                         subject_text(targets[ref.index].observable));
    case Tag::TargetUpper:
      return fmt::format("target {} upper range side on {}", ref.index,
                         subject_text(targets[ref.index].observable));
    case Tag::TargetLower:
      return fmt::format("target {} lower range side on {}", ref.index,
                         subject_text(targets[ref.index].observable));
    case Tag::UnknownUpper:
      return fmt::format("unknown {} upper bound on {}", ref.index,
                         subject_text(unknowns[ref.index].unknown));
    case Tag::UnknownLower:
      return fmt::format("unknown {} lower bound on {}", ref.index,
                         subject_text(unknowns[ref.index].unknown));
  }
  return {};
}

namespace {

// How far apart rounding alone can put the unknowns of two passes, measured as the drift is:
// twice the spread of this pass's optimum under the rounding of its rows' right-hand sides (each
// target row's sum of its goal, the anchor value and the sensitivity terms at the anchor and at
// the solution; a bound as given).
double drift_floor(const Problem& pb, const welv_optim::OptimProblem& problem,
                   const welv_optim::OptimSolution& sol, const std::vector<std::vector<double>>& s,
                   std::span<const double> va, std::span<const double> xa) {
  constexpr double kRound = 8.0 * std::numeric_limits<double>::epsilon();
  const std::vector<double>& x = sol.x;
  std::vector<double> rounding;
  rounding.reserve(problem.eq.size() + problem.ineq.size());
  for (const std::vector<welv_optim::LinRow>* set : {&problem.eq, &problem.ineq}) {
    for (const welv_optim::LinRow& row : *set) {
      const ConstraintRef& o = row.origin;
      if (o.tag == Tag::UnknownUpper || o.tag == Tag::UnknownLower) {
        rounding.push_back(kRound * std::abs(row.rhs));
        continue;
      }
      const CompiledTarget& t = pb.compiled[o.index];
      double terms =
          std::abs(o.tag == Tag::TargetUpper ? t.upper : t.value) + std::abs(va[o.index]);
      for (std::size_t k = 0; k < x.size(); ++k) {
        terms += std::abs(s[o.index][k]) * (std::abs(xa[k]) + std::abs(x[k]));
      }
      rounding.push_back(kRound * terms);
    }
  }
  const std::vector<double> spread =
      welv_optim::rounding_spread(problem, sol, pb.objective, rounding);
  const std::vector<double> units = unknown_units(pb);
  double worst = 0.0;
  double x_max = 1.0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    worst = std::max(worst, spread[k] / units[k]);
    x_max = std::max(x_max, std::abs(x[k]) / units[k]);
  }
  return 2.0 * worst / x_max;
}

}  // namespace

std::expected<ReglageResults, ReglageError> run_outer_loop(const Problem& pb, PathOps& ops) {
  const std::size_t n = pb.unknowns.size();
  const std::size_t m = pb.targets.size();
  std::vector<double> x0(n, 0.0);
  auto first = ops.measure(x0);
  if (!first) return std::unexpected(std::move(first.error()));
  std::vector<double> v = std::move(*first);
  // The anchor of each pass's linear model y ≈ v + S·(x − x0): the last measurement, or, on a
  // path whose model is exact, the first one at zero unknowns. Every pass of such a path then
  // poses the same rows bit for bit, instead of rows whose right-hand sides carry the rounding
  // of v − S·x0, two large sums that cancel when the unknowns are large.
  const bool exact = ops.exact_model();
  const std::vector<double> v_zero = v;
  const std::vector<double> x_zero(n, 0.0);
  std::vector<double> trace;
  double drift = 0.0;
  double violation = 0.0;
  const std::vector<double> units = unknown_units(pb);
  std::vector<double> scales(m, 1.0);
  constexpr double kTiny = std::numeric_limits<double>::min();
  for (std::uint64_t pass = 1; pass <= pb.options.max_outer; ++pass) {
    if (welv_common::interrupt_requested()) {
      return fail(E::LinearAnalysis{AnalysisError{AnalysisError::Interrupted{}}});
    }
    auto s = ops.sensitivities(x0);
    if (!s) return std::unexpected(std::move(s.error()));
    const std::span<const double> va = exact ? v_zero : v;
    const std::span<const double> xa = exact ? x_zero : x0;
    welv_optim::OptimProblem problem =
        compile_problem(n, pb.weights, pb.bounds, *s, pb.compiled, va, xa);
    problem.rank_tol = pb.options.svd_rank_tol;
    // The equality rows with the increments they ask: their right-hand sides.
    std::vector<EqualityRow> eq_rows;
    for (const welv_optim::LinRow& row : problem.eq) {
      eq_rows.push_back(
          {row.origin.index, row.coeffs, row.rhs, pb.compiled[row.origin.index].value});
    }
    if (auto ok = check_equality_structure(eq_rows, pb.options.svd_rank_tol); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    auto sol = welv_optim::solve(problem, pb.objective);
    if (!sol) {
      if (const auto* inf = std::get_if<welv_optim::OptimError::Infeasible>(&sol.error().kind)) {
        std::vector<std::string> texts;
        for (const ConstraintRef& r : inf->offending) {
          texts.push_back(describe(r, pb.targets, pb.unknowns));
        }
        return fail(E::Infeasible{std::move(texts)});
      }
      if (std::holds_alternative<welv_optim::OptimError::Interrupted>(sol.error().kind)) {
        return fail(E::LinearAnalysis{AnalysisError{AnalysisError::Interrupted{}}});
      }
      return fail(E::Optimizer{std::move(sol.error())});
    }
    const std::vector<double>& x = sol->x;
    // The drift of the unknowns, each in its own unit (unknown_units): the largest change over
    // the largest unknown, or over 1 (a whole load case, or a change of a cable's whole length).
    double d = 0.0;
    double x_max = 1.0;
    for (std::size_t k = 0; k < n; ++k) {
      d = std::max(d, std::abs(x[k] - x0[k]) / units[k]);
      x_max = std::max(x_max, std::abs(x[k]) / units[k]);
    }
    drift = d / x_max;
    auto values = ops.measure(x);
    if (!values) return std::unexpected(std::move(values.error()));
    // Each target's violation over the largest of its goal, its value at zero unknowns and the
    // change the unknowns make in it: quantities of its own kind, so that the test says the same
    // in any units.
    for (std::size_t i = 0; i < m; ++i) {
      double change = 0.0;
      for (std::size_t k = 0; k < n; ++k) change += (*s)[i][k] * (x[k] - xa[k]);
      const CompiledTarget& t = pb.compiled[i];
      double scale = std::max(std::abs(v_zero[i]), std::abs(change));
      if (std::isfinite(t.value)) scale = std::max(scale, std::abs(t.value));
      if (!t.equality && std::isfinite(t.upper)) scale = std::max(scale, std::abs(t.upper));
      scales[i] = std::isfinite(scale) && scale > 0.0 ? scale : kTiny;
    }
    violation = max_violation(pb.compiled, *values, scales);
    trace.push_back(violation);
    // A target reached as a sum of large terms that cancel (nearly collinear unknowns with
    // large factors) cannot be evaluated more exactly than their rounding: a violation within
    // that floor is met as well as any set of factors in double precision can meet it.
    double floor = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      double terms = std::abs((*values)[i]);
      for (std::size_t k = 0; k < n; ++k) terms += std::abs((*s)[i][k] * x[k]);
      floor = std::max(floor, 8.0 * std::numeric_limits<double>::epsilon() * terms / scales[i]);
    }
    const double tol_feas = std::max(pb.options.tol_feas_rel, floor);
    // Likewise the drift: unknowns that rounding alone moves by more than tol_drift_rel have
    // settled once they move by no more than that.
    const bool settled =
        violation <= tol_feas &&
        (drift <= pb.options.tol_drift_rel ||
         drift <= drift_floor(pb, problem, *sol, *s, va, xa));
    if (settled) {
      ReglageResults out;
      out.factors = x;
      out.observables = std::move(*values);
      out.violation_trace = std::move(trace);
      auto [tm, bm] = net_multipliers(problem, *sol, m, n);
      out.target_multipliers = std::move(tm);
      out.bound_multipliers = std::move(bm);
      out.state = ops.take_state();
      out.objective = sol->objective;
      out.iterations = pass;
      out.max_violation = violation;
      out.kkt = sol->kkt;
      return out;
    }
    x0 = x;
    v = std::move(*values);
  }
  return fail(E::NotConverged{pb.options.max_outer, violation, drift, std::move(trace)});
}

namespace {

// The linear path: every sensitivity and the base state from one static solve of all cases.
struct LinearOps final : PathOps {
  std::vector<double> base;
  std::vector<std::vector<double>> s;  // one row per target

  std::expected<std::vector<std::vector<double>>, ReglageError> sensitivities(
      std::span<const double>) override {
    return s;
  }
  bool exact_model() const override { return true; }
  std::expected<std::vector<double>, ReglageError> measure(std::span<const double> x) override {
    std::vector<double> y = base;
    for (std::size_t i = 0; i < y.size(); ++i) {
      for (std::size_t k = 0; k < x.size(); ++k) y[i] += s[i][k] * x[k];
    }
    return y;
  }
};

std::expected<ReglageResults, ReglageError> solve_linear_path(
    const welv_model::ValidatedModel& validated, const Problem& pb) {
  const welv_model::Model& model = validated.model;
  const std::size_t n = pb.unknowns.size();
  const std::size_t m = pb.targets.size();
  auto results = solve_static(validated);
  if (!results) return fail(E::LinearAnalysis{std::move(results.error())});
  LinearOps ops;
  ops.base.assign(m, 0.0);
  ops.s.assign(m, std::vector<double>(n, 0.0));
  std::vector<std::optional<std::size_t>> unknown_of_case(model.load_cases.size());
  for (std::size_t k = 0; k < n; ++k) {
    // Every unknown here is a case factor: a cable length needs a cable element.
    const Resolved& r = pb.resolved[k];
    if (r.is_case) unknown_of_case[r.position] = k;
  }
  for (std::size_t c = 0; c < model.load_cases.size(); ++c) {
    const CaseResult& cr = results->cases[c];
    for (std::size_t i = 0; i < m; ++i) {
      const double y = measure_case(pb.compiled[i], cr);
      if (unknown_of_case[c]) {
        ops.s[i][*unknown_of_case[c]] = y;
      } else {
        ops.base[i] += y;
      }
    }
  }
  return run_outer_loop(pb, ops);
}

}  // namespace

// Steps 1 to 5.
std::expected<void, ReglageError> check_reglage_arguments(
    const welv_model::Model& model, std::span<const RegUnknownEntry> unknowns,
    std::span<const RegTarget> targets, ObjectiveNorm objective, const ReglageOptions& options) {
  // 1. Options.
  if (options.max_outer < 1) return fail(E::BadOptions{"max_outer must be >= 1"});
  if (!finite_positive(options.tol_drift_rel)) {
    return fail(E::BadOptions{"tol_drift_rel must be finite and > 0"});
  }
  if (auto fine = welv_common::too_fine_tolerance("tol_drift_rel", options.tol_drift_rel)) {
    return fail(E::BadOptions{std::move(*fine)});
  }
  if (!finite_positive(options.tol_feas_rel)) {
    return fail(E::BadOptions{"tol_feas_rel must be finite and > 0"});
  }
  if (auto fine = welv_common::too_fine_tolerance("tol_feas_rel", options.tol_feas_rel)) {
    return fail(E::BadOptions{std::move(*fine)});
  }
  if (!finite_positive(options.svd_rank_tol) || !(options.svd_rank_tol < 1.0)) {
    return fail(E::BadOptions{"svd_rank_tol must be in (0, 1)"});
  }
  // The cable statics' tolerances, judged whether or not the model has cables to solve.
  if (auto fault = cables::cable_tolerance_fault(options.cable.tol_rel, "inner_tol_rel")) {
    return fail(E::BadOptions{std::move(*fault)});
  }
  if (auto fault = cables::catenary_tolerance_fault(options.cable.catenary)) {
    return fail(E::BadOptions{std::move(*fault)});
  }
  // 2-3. Counts.
  if (unknowns.empty()) return fail(E::NoUnknowns{});
  if (targets.empty()) return fail(E::NoTargets{});
  if (unknowns.size() > kMaxUnknowns || targets.size() > kMaxTargets) {
    return fail(E::DenseCaps{unknowns.size(), targets.size()});
  }
  // 4. Unknowns on their own.
  for (std::size_t i = 0; i < unknowns.size(); ++i) {
    const RegUnknownEntry& u = unknowns[i];
    for (std::size_t k = 0; k < i; ++k) {
      if (unknowns[k].unknown == u.unknown) return fail(E::DuplicateUnknown{i});
    }
    if (!finite_positive(u.weight)) return fail(E::BadWeight{u.weight, i});
    if (objective == ObjectiveNorm::L2 && !(u.weight <= kLargestL2Weight)) {
      return fail(E::WeightOutOfRange{u.weight, i});
    }
    if (std::isnan(u.lower) || std::isnan(u.upper) || u.lower > u.upper) {
      return fail(E::BoundsCrossed{i});
    }
    // A closed side at infinity admits no value; it is not an open side.
    if (u.lower == std::numeric_limits<double>::infinity() ||
        u.upper == -std::numeric_limits<double>::infinity()) {
      return fail(E::NoAdmissibleValue{i});
    }
  }
  // 5. Unilateral supports.
  for (const welv_model::Support& s : model.supports) {
    if (std::holds_alternative<welv_model::UnilateralSupport>(s.kind)) {
      return fail(E::Unilateral{s.node});
    }
  }
  return {};
}

namespace {

// Steps 6 to 11 on the validated model.
std::expected<ReglageResults, ReglageError> reglage_on(
    const welv_model::ValidatedModel& validated, std::span<const RegUnknownEntry> unknowns,
    std::span<const RegTarget> targets, ObjectiveNorm objective, const ReglageOptions& options) {
  const welv_model::Model& model = validated.model;
  // 6. The DOF numbering.
  auto structure = welv_assembly::build_structure(validated);
  if (!structure) {
    return fail(E::LinearAnalysis{AnalysisError{AnalysisError::Assembly{structure.error()}}});
  }
  const bool cables = !model.cable_elements.empty();
  const welv_model::Index& index = validated.index;

  Problem pb{unknowns, targets, objective, options, {}, {}, {}, {}};
  // 7. Unknowns resolved.
  for (const RegUnknownEntry& u : unknowns) {
    if (const auto* c = std::get_if<CableL0>(&u.unknown)) {
      const auto pos = welv_model::lookup(index.cables, c->cable);
      if (!pos) return fail(E::MissingCable{c->cable});
      pb.resolved.push_back({false, *pos, model.cable_elements[*pos].l0});
      continue;
    }
    const std::int64_t id = std::get<CaseFactor>(u.unknown).case_id;
    const auto it = std::find_if(model.load_cases.begin(), model.load_cases.end(),
                                 [&](const welv_model::LoadCase& lc) { return lc.id == id; });
    if (it == model.load_cases.end()) return fail(E::MissingCase{id});
    if (cables) {
      for (const welv_model::Load& load : it->loads) {
        if (!std::holds_alternative<welv_model::NodalForce>(load)) {
          return fail(E::CablePathCaseLoad{id, load_kind_text(load)});
        }
      }
    }
    pb.resolved.push_back(
        {true, static_cast<std::size_t>(it - model.load_cases.begin()), 0.0});
  }
  // 9. Targets compiled, the goal before the observable.
  const auto& eq = structure->dofs.eq;
  std::size_t equalities = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const RegTarget& t = targets[i];
    CompiledTarget c;
    if (const auto* r = std::get_if<Range>(&t.goal)) {
      if (!(r->lower <= r->upper)) {
        return fail(E::TargetInvalid{i, "range needs lower <= upper (NaN rejected)"});
      }
      if (r->lower == r->upper) {
        // Equal sides make an equality, which must be finite.
        if (!std::isfinite(r->lower)) {
          return fail(E::TargetInvalid{i, "equality value must be finite"});
        }
        c.equality = true;
        c.value = r->lower;
      } else {
        if (!std::isfinite(r->lower) && !std::isfinite(r->upper)) {
          return fail(E::TargetInvalid{i, "range needs at least one finite side"});
        }
        c.equality = false;
        c.value = r->lower;
        c.upper = r->upper;
      }
    } else {
      const double value = std::get<Equal>(t.goal).value;
      if (!std::isfinite(value)) {
        return fail(E::TargetInvalid{i, "equality value must be finite"});
      }
      c.equality = true;
      c.value = value;
    }
    if (c.equality) ++equalities;
    if (const auto* d = std::get_if<Displacement>(&t.observable)) {
      const auto p = welv_model::lookup(index.nodes, d->node);
      if (!p) return fail(E::MissingNode{d->node});
      if (d->dof > 5) return fail(E::TargetInvalid{i, "displacement dof must be 0..5"});
      if (auto text = welv_model::inactive_dof_text(model.option, d->dof)) {
        return fail(E::TargetInvalid{i, fmt::format("displacement dof {}: {}", d->dof, *text)});
      }
      c.kind = ObservableKind::Displacement;
      c.slot = kDofsPerNode * *p + d->dof;
      if (cables && !eq[c.slot]) return fail(E::DispBlocked{d->node, d->dof});
    } else if (const auto* r = std::get_if<Reaction>(&t.observable)) {
      const auto p = welv_model::lookup(index.nodes, r->node);
      if (!p) return fail(E::MissingNode{r->node});
      if (r->dof > 5) return fail(E::TargetInvalid{i, "reaction dof must be 0..5"});
      if (auto text = welv_model::inactive_dof_text(model.option, r->dof)) {
        return fail(E::TargetInvalid{i, fmt::format("reaction dof {}: {}", r->dof, *text)});
      }
      c.kind = ObservableKind::Reaction;
      c.slot = kDofsPerNode * *p + r->dof;
      if (eq[c.slot]) return fail(E::ReactionNotBlocked{r->node, r->dof});
      if (cables && validated.support_frames[*p]) return fail(E::ReactionOnRot{r->node});
    } else if (const auto* b = std::get_if<BarForce>(&t.observable)) {
      const auto p = welv_model::lookup(index.bars, b->bar);
      if (!p) return fail(E::MissingBar{b->bar});
      if (b->end > 1) {
        return fail(E::TargetInvalid{i, "bar end must be 0 (origin) or 1 (extremity)"});
      }
      if (b->comp > 5) return fail(E::TargetInvalid{i, "bar force component must be 0..5"});
      // A component the option makes 0 would meet a range by construction and miss any other
      // value as if the structure could not reach it.
      if (auto why = inactive_bar_component(structure->bars[*p], b->bar, model.option,
                                            static_cast<double>(b->end), b->comp)) {
        return fail(E::TargetInvalid{
            i, fmt::format("bar force comp {} ({}): {}", b->comp, kBarForceNames[b->comp], *why)});
      }
      c.kind = ObservableKind::BarForce;
      c.slot = *p;
      c.component = kDofsPerNode * b->end + b->comp;
    } else {
      const std::int64_t id = std::get<CableTension>(t.observable).cable;
      const auto p = welv_model::lookup(index.cables, id);
      if (!p) return fail(E::MissingTargetCable{id});
      c.kind = ObservableKind::CableTension;
      c.slot = *p;
    }
    pb.compiled.push_back(c);
  }
  // 10. Over-determination.
  if (equalities > unknowns.size()) return fail(E::OverDetermined{equalities, unknowns.size()});
  // 11. Weights, bounds and the path.
  for (const RegUnknownEntry& u : unknowns) {
    pb.weights.push_back(u.weight);
    pb.bounds.emplace_back(u.lower, u.upper);
  }
  if (cables) return solve_cable_path(validated, pb);
  return solve_linear_path(validated, pb);
}

}  // namespace

std::expected<ReglageResults, ReglageError> solve_reglage(
    const welv_model::ValidatedModel& model, std::span<const RegUnknownEntry> unknowns,
    std::span<const RegTarget> targets, ObjectiveNorm objective, const ReglageOptions& options) {
  if (auto ok = check_reglage_arguments(model.model, unknowns, targets, objective, options);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return reglage_on(model, unknowns, targets, objective, options);
}

}  // namespace welv_analysis::reglage
