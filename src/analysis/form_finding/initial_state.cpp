/*
 * Searches for the cable unstrained lengths and bar shortenings that bring chosen node coordinates
 * to target values, by a damped Gauss-Newton iteration. resolve_unknowns checks the arguments and
 * locates the unknowns; solve_initial_state then edits a working copy through apply, solves its
 * equilibrium and measures the misfit with residuals. Each iteration builds a Jacobian from the
 * coupled tangent at the accepted state, gets a step from svd_solve and shortens it until the
 * misfit drops. All solves share one kept coupling, so the copy's nodes and connectivity must stay
 * fixed during the search.
 */
#include "analysis/form_finding/initial_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include <Eigen/Core>
#include <fmt/format.h>

#include "analysis/base/failing_dof.hpp"
#include "analysis/base/fixed_pattern.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/cables/cable_coupled.hpp"
#include "analysis/cables/cable_state.hpp"
#include "analysis/form_finding/jacobi_svd.hpp"
#include "analysis/form_finding/suspension.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/loads.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/structure.hpp"
#include "common/interrupt.hpp"
#include "common/tolerance.hpp"
#include "model/active_dofs.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "solver/ldlt.hpp"

namespace welv_analysis::form_finding {

using welv_assembly::kDofsPerNode;

namespace {

using E = FormFindingError;
using Kind = FormFindingUnknown::Kind;
using cables::CableStaticError;
using welv_assembly::AssemblyError;

std::unexpected<FormFindingError> fail(E::Kind kind) { return std::unexpected(E{std::move(kind)}); }

std::unexpected<FormFindingError> tangent_fail(AnalysisError error) {
  return fail(E::Tangent{std::move(error)});
}

// An assembly error is wrapped twice, as an analysis error and then as a Tangent, so even a
// failure before the first tangent is reported under that kind.
std::unexpected<FormFindingError> assembly_fail(AssemblyError error) {
  return tangent_fail(AnalysisError{AnalysisError::Assembly{std::move(error)}});
}

// One entry per unknown, in the caller's order. Elements and loads are held as list positions
// rather than pointers, because the load list grows while bar loads are appended.
struct Resolved {
  Kind kind = Kind::Cable;
  std::size_t position = 0;     // in the working model's cable or bar list
  double length = 0.0;          // bars: L
  std::size_t load = 0;         // bars: position of the imposed-strain load in the case
  std::vector<double> unit_rhs; // bars: free load vector per unit shortening
};

struct Target {
  std::size_t dof = 0;  // 6·position + component, global axes
  // The undeformed coordinate, to which the computed displacement is added.
  double coordinate = 0.0;
  double value = 0.0;
};

// Writes one set of unknowns into the working model: x[j] is an unstrained length for a cable and
// a shortening for a bar. The imposed-strain loads of the bars must already be in the case, or
// std::get would meet the wrong load.
void apply(welv_model::Model& work, std::span<const Resolved> unknowns,
           std::span<const double> x) {
  for (std::size_t j = 0; j < unknowns.size(); ++j) {
    const Resolved& u = unknowns[j];
    if (u.kind == Kind::Cable) {
      work.cable_elements[u.position].l0 = x[j];
    } else {
      auto& strain = std::get<welv_model::ImposedStrain>(work.load_cases.front().loads[u.load]);
      // Shortening is positive in x and negative as strain: 0.02 on a bar of length 10 gives
      // -0.002.
      strain.eps_x = -x[j] / u.length;
    }
  }
}

// r per target and max |r| (NaN when some r is not a number).
double residuals(const cables::CableStaticResults& state, std::span<const Target> targets,
                 std::vector<double>& r) {
  const CaseResult& c = state.results.cases.front();
  r.resize(targets.size());
  double max_dev = 0.0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // A coordinate of 10 with a displacement of -0.3 and a target of 9.8 leaves r = -0.1.
    r[i] = targets[i].coordinate + c.u_full[targets[i].dof] - targets[i].value;
    if (std::isnan(r[i])) {
      max_dev = std::numeric_limits<double>::quiet_NaN();
    } else if (!std::isnan(max_dev)) {
      max_dev = std::max(max_dev, std::abs(r[i]));
    }
  }
  return max_dev;
}

}  // namespace

// Least-squares solution of J step = rhs, returned with the ratio of the smallest to the largest
// singular value. The Jacobian is stored by columns: jacobian[j] holds the derivatives of every
// target with respect to unknown j. A ratio below rank_tol is refused rather than cut off, so no
// small singular value is silently dropped.
std::expected<std::pair<std::vector<double>, double>, FormFindingError> svd_solve(
    const std::vector<std::vector<double>>& jacobian, std::span<const double> rhs,
    double rank_tol) {
  std::vector<std::vector<double>> a = jacobian;
  const std::size_t n = a.size();
  std::vector<std::vector<double>> v(n, std::vector<double>(n, 0.0));
  auto sigma = jacobi_svd(a, v);
  if (!sigma) return fail(E::SvdNotConverged{sigma.error()});
  double s_max = 0.0;
  double s_min = std::numeric_limits<double>::infinity();
  bool finite = true;
  for (const double s : *sigma) {
    // Non-finite values are kept out of the extremes and only flagged; the flag turns the ratio
    // into NaN below.
    if (!std::isfinite(s)) {
      finite = false;
      continue;
    }
    s_max = std::max(s_max, s);
    s_min = std::min(s_min, s);
  }
  // A zero Jacobian (0/0) or a non-finite σ cannot pass the rank test.
  double ratio = s_max > 0.0 ? s_min / s_max : 0.0;
  if (!finite) ratio = std::numeric_limits<double>::quiet_NaN();
  // Written as a negation so that a NaN ratio is refused too. Singular values 4 and 0.001 give a
  // ratio of 2.5e-4.
  if (!(ratio >= rank_tol)) return fail(E::RankDeficient{ratio, rank_tol});
  std::vector<double> step(n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    double dot = 0.0;
    const std::size_t len = std::min(a[k].size(), rhs.size());
    for (std::size_t i = 0; i < len; ++i) dot += a[k][i] * rhs[i];
    // After the rotations a[k] is the left singular vector times sigma, hence the division by
    // sigma squared. With sigma = 2, a[k] = (2, 0) and rhs = (6, 1), dot is 12 and coef is 3, the
    // same as 6 / 2.
    const double coef = dot / ((*sigma)[k] * (*sigma)[k]);
    for (std::size_t i = 0; i < n; ++i) step[i] += coef * v[k][i];
  }
  return std::pair{std::move(step), ratio};
}

namespace {

// Steps 1 to 8 on the model's records: the unknowns resolved in the model's lists (a bar's
// imposed-strain load not yet placed).
std::expected<std::vector<Resolved>, FormFindingError> resolve_unknowns(
    const welv_model::Model& model, std::span<const FormFindingUnknown> unknowns,
    std::span<const FormFindingTarget> targets, std::span<const double> init,
    const FormFindingOptions& options) {
  // 1-5: options and shapes, before any look-up.
  if (options.max_iterations == 0) return fail(E::BadOptions{"max_iterations must be >= 1"});
  if (!std::isfinite(options.tol_dev_rel) || !(options.tol_dev_rel > 0.0)) {
    return fail(E::BadOptions{"tol_dev_rel must be finite and > 0"});
  }
  if (auto fine = welv_common::too_fine_tolerance("tol_dev_rel", options.tol_dev_rel)) {
    return fail(E::BadOptions{std::move(*fine)});
  }
  // The ratio tested against this tolerance cannot exceed 1, so a tolerance of 1 or more would
  // refuse practically every Jacobian.
  if (!std::isfinite(options.svd_rank_tol) || !(options.svd_rank_tol > 0.0) ||
      options.svd_rank_tol >= 1.0) {
    return fail(E::BadOptions{"svd_rank_tol must be in (0, 1)"});
  }
  // The equilibrium's tolerances, under the names the caller gave them.
  if (auto fault = cables::cable_tolerance_fault(options.inner.tol_rel, "inner_tol_rel")) {
    return fail(E::BadOptions{std::move(*fault)});
  }
  if (auto fault = cables::catenary_tolerance_fault(options.inner.catenary)) {
    return fail(E::BadOptions{std::move(*fault)});
  }
  if (unknowns.empty()) return fail(E::NoUnknowns{});
  if (targets.empty()) return fail(E::NoTargets{});
  if (init.size() != unknowns.size()) return fail(E::InitLength{init.size(), unknowns.size()});
  const std::size_t n = unknowns.size();
  const std::size_t m = targets.size();
  if (m < n) return fail(E::UnderDetermined{n, m});
  // Three targets for two unknowns can in general only be met approximately, so the caller has to
  // opt in.
  if (m > n && !options.least_squares) return fail(E::OverDetermined{m, n});
  // Since n <= m at this point, the cap bounds both sides of the Jacobian and also the quadratic
  // duplicate scans below.
  if (m > kDenseTargetCap) return fail(E::DenseCap{m, n, kDenseTargetCap});
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (unknowns[k] == unknowns[i]) return fail(E::DuplicateUnknown{i});
    }
  }
  for (std::size_t i = 0; i < m; ++i) {
    if (targets[i].component >= 3) {
      return fail(E::NonTranslationTarget{targets[i].node, targets[i].component});
    }
    if (auto text = welv_model::inactive_dof_text(model.option, targets[i].component)) {
      return fail(E::BadOptions{fmt::format("target on node {} component {}: {}",
                                            targets[i].node, targets[i].component, *text)});
    }
    for (std::size_t k = 0; k < i; ++k) {
      if (targets[k].node == targets[i].node && targets[k].component == targets[i].component) {
        return fail(E::DuplicateTarget{i});
      }
    }
  }

  // 6-8: the unknowns in the model.
  if (model.load_cases.size() != 1) {
    return fail(E::Equilibrium{CableStaticError{CableStaticError::SingleCaseRequired{
        static_cast<std::uint64_t>(model.load_cases.size())}}});
  }
  std::vector<Resolved> resolved(n);
  for (std::size_t j = 0; j < n; ++j) {
    const FormFindingUnknown& u = unknowns[j];
    Resolved& r = resolved[j];
    r.kind = u.kind;
    if (u.kind == Kind::Cable) {
      const auto& cables = model.cable_elements;
      // The search is linear because this function gets the plain model, without the id index that
      // validation builds.
      const auto it = std::find_if(cables.begin(), cables.end(),
                                   [&](const welv_model::CableElement& c) { return c.id == u.id; });
      if (it == cables.end()) return fail(E::MissingCable{u.id});
      if (!std::isfinite(init[j]) || !(init[j] > 0.0)) return fail(E::InitOutOfRange{init[j], j});
      r.position = static_cast<std::size_t>(it - cables.begin());
      continue;
    }
    const auto& bars = model.bars;
    const auto it = std::find_if(bars.begin(), bars.end(),
                                 [&](const welv_model::Bar& b) { return b.id == u.id; });
    if (it == bars.end()) return fail(E::MissingBar{u.id});
    // A bar may start at zero or at a negative shortening, which lengthens it; only a cable needs
    // a positive value.
    if (!std::isfinite(init[j])) return fail(E::InitOutOfRange{init[j], j});
    r.position = static_cast<std::size_t>(it - bars.begin());
    const auto node_of = [&](std::int64_t id) {
      return std::find_if(model.nodes.begin(), model.nodes.end(),
                          [&](const welv_model::Node& nd) { return nd.id == id; });
    };
    const auto a = node_of(it->n1);
    const auto b = node_of(it->n2);
    if (a == model.nodes.end() || b == model.nodes.end()) return fail(E::MissingBar{u.id});
    const double dx = b->pos.x - a->pos.x;
    const double dy = b->pos.y - a->pos.y;
    const double dz = b->pos.z - a->pos.z;
    const double l2 = dx * dx + dy * dy + dz * dz;
    r.length = std::sqrt(l2);
    // The length is a divisor in apply, so zero is refused, and the negated test catches NaN
    // coordinates as well. Coordinates far enough apart to overflow the sum of squares give an
    // infinite length and are refused too.
    if (!(l2 > 0.0) || !std::isfinite(r.length)) return fail(E::BadOptions{"bar of zero length"});
  }
  for (const FormFindingTarget& t : targets) {
    const bool found = std::any_of(model.nodes.begin(), model.nodes.end(),
                                   [&](const welv_model::Node& nd) { return nd.id == t.node; });
    if (!found) return fail(E::MissingNode{t.node});
  }
  return resolved;
}

}  // namespace

// Runs the same resolution as the solver and discards the result, so both refuse the same
// arguments with the same error.
std::expected<void, FormFindingError> check_initial_state_arguments(
    const welv_model::Model& model, std::span<const FormFindingUnknown> unknowns,
    std::span<const FormFindingTarget> targets, std::span<const double> init,
    const FormFindingOptions& options) {
  auto resolved = resolve_unknowns(model, unknowns, targets, init, options);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return {};
}

// Returns when the largest deviation is within tolerance or, for an over-determined least-squares
// run, when the deviations can no longer be reduced to first order. The caller's model is not
// changed. Failure of the first equilibrium ends the run at once, while a failed trial inside the
// line search only shortens the step.
std::expected<InitialStateSolution, FormFindingError> solve_initial_state(
    const welv_model::ValidatedModel& model, std::span<const FormFindingUnknown> unknowns,
    std::span<const FormFindingTarget> targets, std::span<const double> init,
    const FormFindingOptions& options) {
  auto found = resolve_unknowns(model.model, unknowns, targets, init, options);
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<Resolved> resolved = std::move(*found);
  const std::size_t n = unknowns.size();
  const std::size_t m = targets.size();

  // The working model: the model with an imposed-strain load per bar unknown in its case.
  welv_model::Model work = model.model.clone();
  for (std::size_t j = 0; j < n; ++j) {
    Resolved& r = resolved[j];
    if (r.kind != Kind::Bar) continue;
    auto& loads = work.load_cases.front().loads;
    // The position is taken before the append: in a case with 3 loads the first bar unknown gets
    // load 3 and the second load 4. Loads already in the case stay, and the list must keep its
    // order from here on because apply uses these positions.
    r.load = loads.size();
    loads.emplace_back(welv_model::ImposedStrain{unknowns[j].id, -init[j] / r.length, 0.0, 0.0,
                                                 0.0});
  }

  // 9: validation of the working model and the frame stiffness, assembled once.
  auto validated = validate_model(work);
  if (!validated) {
    return fail(E::Equilibrium{
        CableStaticError{CableStaticError::Analysis{std::move(validated.error())}}});
  }
  auto structure = welv_assembly::build_structure(*validated);
  if (!structure) return assembly_fail(std::move(structure.error()));
  const welv_assembly::Structure& s = *structure;
  auto k_frame = welv_assembly::linear_stiffness(s);
  if (!k_frame) return assembly_fail(std::move(k_frame.error()));
  const std::size_t n_free = s.dofs.n_free;

  // 10-12: tolerance, targets, bar unit load vectors.
  const double scale = span_scale(work);
  const double tol = options.tol_dev_rel * scale;
  std::vector<Target> resolved_targets;
  resolved_targets.reserve(m);
  for (const FormFindingTarget& t : targets) {
    // Dereferenced without a test because resolve_unknowns has already found every target node.
    const std::size_t p = *welv_model::lookup(validated->index.nodes, t.node);
    const welv_model::Vec3& pos = work.nodes[p].pos;
    const double coordinate = t.component == 0 ? pos.x : t.component == 1 ? pos.y : pos.z;
    const std::size_t dof = kDofsPerNode * p + t.component;
    resolved_targets.push_back(Target{dof, coordinate, t.value});
  }
  for (Resolved& r : resolved) {
    if (r.kind != Kind::Bar) continue;
    // Strain is linear in the shortening, so the load vector of a unit shortening is the
    // derivative the Jacobian needs and holds for the whole search. A bar of length 10 gets a
    // strain of -0.1 here.
    welv_model::LoadCase unit;
    unit.loads.emplace_back(
        welv_model::ImposedStrain{work.bars[r.position].id, -1.0 / r.length, 0.0, 0.0, 0.0});
    auto loads = welv_assembly::assemble_loads(unit, validated->index, s.bars, s.dofs,
                                               s.rotations, s.rotated_nodes);
    if (!loads) return assembly_fail(std::move(loads.error()));
    r.unit_rhs = std::move(loads->rhs);
    r.unit_rhs.resize(n_free, 0.0);
  }

  // 13-14: the first state.
  InitialStateSolution out;
  out.span_scale = scale;
  std::vector<double> x(init.begin(), init.end());
  // Every equilibrium solve and every tangent of the search is of one structure and one cable
  // layout (only the cables' lengths and the bars' strains change): they share one coupled
  // pattern and refactor on the one symbolic analysis the first factorisation makes.
  cables::KeptCoupling kept;
  const std::vector<std::pair<std::size_t, std::size_t>> anchors =
      cables::cable_anchors(work.cable_elements, validated->index.nodes);
  const auto solve_at = [&](std::span<const double> values) {
    apply(work, resolved, values);
    // Counted before the solve, so failed trials are included.
    ++out.equilibrium_solves;
    return cables::solve_edited_model(work, options.inner, kept);
  };
  auto first = solve_at(x);
  if (!first) return fail(E::Equilibrium{std::move(first.error())});
  cables::CableStaticResults state = std::move(*first);
  std::vector<double> r;
  double max_dev = residuals(state, resolved_targets, r);
  std::vector<double> trace{max_dev};
  // The value reported when the first state already meets the tolerance and no Jacobian is made.
  double sigma_ratio = 1.0;
  std::uint64_t k = 0;

  // Moves state and out away, so each call must be the last thing the function does.
  const auto done = [&]() -> std::expected<InitialStateSolution, FormFindingError> {
    out.values = x;
    out.deviations = r;
    out.deviation_trace = trace;
    out.state = std::move(state);
    out.max_deviation = max_dev;
    out.iterations = k;
    out.sigma_ratio = sigma_ratio;
    return std::move(out);
  };
  if (max_dev <= tol) return done();

  // The unknowns change lengths and strains but no node position, so the undeformed coordinates
  // are gathered once.
  std::vector<welv_model::Vec3> coords;
  coords.reserve(work.nodes.size());
  for (const welv_model::Node& nd : work.nodes) coords.push_back(nd.pos);
  welv_solver::CscMatrix k_t;
  // Indexed [unknown][target], the column layout svd_solve expects.
  std::vector<std::vector<double>> jac(n, std::vector<double>(m, 0.0));
  std::vector<double> l0_full(kDofsPerNode * work.nodes.size(), 0.0);
  Eigen::MatrixXd block(static_cast<Eigen::Index>(n_free), static_cast<Eigen::Index>(n));

  while (true) {
    // 15
    if (k == options.max_iterations) {
      return fail(E::NotConverged{k, max_dev, tol, std::move(trace)});
    }
    if (welv_common::interrupt_requested()) {
      return tangent_fail(AnalysisError{AnalysisError::Interrupted{}});
    }
    // 16: the coupled tangent at the state, refactored on the run's analysis.
    const CaseResult& c = state.results.cases.front();
    // The working model still holds the lengths that belong to state, because the latest solve was
    // either the first one or the accepted trial. The cable forces therefore match the
    // displacements passed here.
    auto cables = cables::eval_cables_at_state(work.cable_elements, validated->index.nodes,
                                               coords, c.u_full.values(),
                                               options.inner.catenary);
    if (!cables) return fail(E::Equilibrium{std::move(cables.error())});
    if (auto ok = cables::keep_coupled_pattern(kept, *k_frame, s.dofs, anchors); !ok) {
      return assembly_fail(std::move(ok.error()));
    }
    // Start again from the base values, so that the cable terms of the previous iteration do not
    // remain in the matrix.
    k_t = kept.pattern.base;
    cables::write_tangent(kept.pattern, *cables, s.rotations, k_t);
    if (auto ok = factorise(kept.factor, k_t); !ok) {
      // The DOF is named before the error is moved into its wrapper on the next line.
      name_failing_dof(ok.error(), validated->model, s.dofs);
      return tangent_fail(AnalysisError{AnalysisError::Solve{std::move(ok.error())}});
    }

    // 17: one right-hand side per unknown, one solve of the block.
    block.setZero();
    for (std::size_t j = 0; j < n; ++j) {
      const Resolved& u = resolved[j];
      if (u.kind == Kind::Bar) {
        for (std::size_t e = 0; e < n_free; ++e) {
          block(static_cast<Eigen::Index>(e), static_cast<Eigen::Index>(j)) = u.unit_rhs[e];
        }
        continue;
      }
      const cables::EvaluatedCable& ec = (*cables)[u.position];
      // The buffer is shared by all cable unknowns, and without clearing it the anchor forces of
      // the previous cable would enter this column.
      std::fill(l0_full.begin(), l0_full.end(), 0.0);
      cables::cable_l0_rhs_full(l0_full, ec.n1, ec.n2, ec.forces, s.rotations,
                                work.cable_elements[u.position].w);
      // The anchor forces, kept in node frames, written into the zeroed column.
      welv_assembly::gather_framed(
          s.dofs, l0_full, {block.col(static_cast<Eigen::Index>(j)).data(), n_free});
    }
    // Overwrites each load column with the displacements it causes, which is why the block is
    // zeroed and refilled in every iteration.
    welv_solver::SparseLdlt{}.solve_in_place(*kept.factor.factor, block);
    // A target is a global coordinate: its node's displacements are scattered from the column
    // and turned out of the node's support frame before the component is read.
    for (std::size_t j = 0; j < n; ++j) {
      // A column can be viewed as a plain span because Eigen matrices are column-major by default.
      const std::span<const double> column(block.col(static_cast<Eigen::Index>(j)).data(),
                                           n_free);
      for (std::size_t i = 0; i < m; ++i) {
        // DOF 20 belongs to the node at position 3 and, by the remainder below, to component 2.
        const std::size_t p = resolved_targets[i].dof / 6;
        const welv_assembly::NodeRotation& t = s.rotations[p];
        const welv_assembly::NodeValues u =
            welv_assembly::scatter_node(s.dofs, t ? &*t : nullptr, p, column, {});
        jac[j][i] = u[static_cast<Eigen::Index>(resolved_targets[i].dof % 6)];
      }
    }

    // 18: the step.
    std::vector<double> minus_r(m);
    // The step should cancel the linearised deviation, r + J step = 0, hence the sign.
    for (std::size_t i = 0; i < m; ++i) minus_r[i] = -r[i];
    auto solved = svd_solve(jac, minus_r, options.svd_rank_tol);
    if (!solved) return std::unexpected(std::move(solved.error()));
    std::vector<double> step = std::move(solved->first);
    sigma_ratio = solved->second;

    // 19: least-squares stationarity.
    if (options.least_squares && m > n) {
      // At a least-squares minimum the residual need not vanish, but it is orthogonal to every
      // Jacobian column. With the single column (1, 1) and r = (0.01, -0.01) the dot product is 0
      // and the run ends, although the largest deviation is still 0.01. Scaling by the largest
      // column norm makes the test comparable with tol, which is a length.
      double g = 0.0;
      double col = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        double dot = 0.0;
        double norm2 = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
          dot += jac[j][i] * r[i];
          norm2 += jac[j][i] * jac[j][i];
        }
        g = std::max(g, std::abs(dot));
        col = std::max(col, std::sqrt(norm2));
      }
      if (g <= col * tol) return done();
    }

    // 20: one scale for the whole step, from the slack and stretch margins.
    double alpha = 1.0;
    // The tightest ratio applies to all unknowns, so the step keeps its direction: a limit of 0.05
    // on a step of 0.2 gives alpha = 0.25.
    for (std::size_t j = 0; j < n; ++j) {
      const Resolved& u = resolved[j];
      double limit = 0.0;
      if (u.kind == Kind::Cable) {
        const welv_cable::CableEndForces& p = (*cables)[u.position].forces.planar;
        const double xj = x[j];
        const double chord = std::sqrt(p.dx * p.dx + p.dz * p.dz);
        const double w = work.cable_elements[u.position].w;
        // The larger of the two end tensions; the vertical force at the far end is v1 plus the
        // weight of the cable, w times its length.
        const double t_max = std::max(std::sqrt(p.h * p.h + p.v1 * p.v1),
                                      std::sqrt(p.h * p.h + (p.v1 + w * xj) * (p.v1 + w * xj)));
        const double ea = work.cable_elements[u.position].ea;
        // Half of the slack plus the elastic stretch. For a length of 101, a chord of 100, a
        // tension of 1000 and ea = 1e6 that is 0.5 * (1 + 0.101), about 0.55. The small last term
        // keeps the limit above zero for a cable with neither slack nor tension.
        limit = 0.5 * (std::max(xj - chord, 0.0) + t_max * xj / ea) + 1e-6 * xj;
      } else {
        // A bar may change by at most a twentieth of its length per step, 0.5 for a length of 10.
        limit = 0.05 * u.length;
      }
      const double d = std::abs(step[j]);
      if (limit > 0.0 && limit < d) alpha = std::min(alpha, limit / d);
    }

    // 21: the line search.
    ++k;
    std::vector<double> x_trial(n);
    std::vector<double> r_trial;
    // Tries max_halvings + 1 step lengths: with 3 halvings these are alpha, alpha/2, alpha/4 and
    // alpha/8. Each trial starts from the accepted x, not from the trial before it.
    for (std::uint64_t h = 0;; ++h) {
      for (std::size_t j = 0; j < n; ++j) x_trial[j] = x[j] + alpha * step[j];
      bool accepted = false;
      std::optional<cables::CableStaticResults> trial_state;
      double max_trial = 0.0;
      bool positive = true;
      for (std::size_t j = 0; j < n; ++j) {
        // A cable length that is not positive and finite is refused without a solve, but it still
        // uses up one halving.
        if (resolved[j].kind == Kind::Cable &&
            (!std::isfinite(x_trial[j]) || !(x_trial[j] > 0.0))) {
          positive = false;
        }
      }
      if (positive) {
        auto trial = solve_at(x_trial);
        if (!trial) {
          // A solve that fails at the last permitted halving returns its own error; earlier
          // failures fall through to the halving below.
          if (h == options.max_halvings) return fail(E::Equilibrium{std::move(trial.error())});
        } else {
          max_trial = residuals(*trial, resolved_targets, r_trial);
          // A trial passes when it lowers the largest deviation or is already within tol: from
          // 0.1, a trial at 0.08 is taken and one at 0.1 is not. Comparisons with NaN are false,
          // so the negation alone would let a NaN through, hence the separate test.
          accepted = !(max_trial >= max_dev && max_trial > tol) && !std::isnan(max_trial);
          if (accepted) trial_state = std::move(*trial);
        }
      }
      if (accepted) {
        // Values, state, residuals and largest deviation are replaced together, because the next
        // iteration takes them as describing one and the same equilibrium.
        x = x_trial;
        state = std::move(*trial_state);
        r = r_trial;
        max_dev = max_trial;
        trace.push_back(max_dev);
        break;
      }
      alpha /= 2.0;
      if (h == options.max_halvings) {
        return fail(E::NotConverged{k, max_dev, tol, std::move(trace)});
      }
    }
    // 22
    if (max_dev <= tol) {
      apply(work, resolved, x);
      return done();
    }
  }
}

}  // namespace welv_analysis::form_finding
