// The increments of the second-order and co-rotational regimes of a staged run.
//
// The second-order increment is a P-Delta fixed point about the geometric field the structure
// already carries: the tangent is K_e - KG(N_acc + N(du)), N(du) the increment's own axial
// forces and link forces (assembly/geometric.hpp), on the structure's element pattern (every
// entry of every bar block) so that its one symbolic LDL^T serves every iteration. The
// co-rotational increment runs the co-rotational Newton solver on the active structure moved to
// its accumulated translations; it starts stress-free there. Both come back in the full layout of the linear increment.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <Eigen/Core>
#include <fmt/format.h>

#include "analysis/base/failing_dof.hpp"
#include "analysis/base/fixed_pattern.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/base/reject_kinds.hpp"
#include "analysis/base/dof_scale.hpp"
#include "analysis/nonlinear/gnl_increment.hpp"
#include "analysis/nonlinear/newton.hpp"
#include "analysis/nonlinear/nonlinear_error.hpp"
#include "analysis/nonlinear/released_recovery.hpp"
#include "analysis/nonlinear/second_order.hpp"
#include "analysis/phasing/increment.hpp"
#include "analysis/static/recovery.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/bar_load.hpp"
#include "assembly/bar_sum.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/geometric.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/pattern.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"
#include "common/parallel.hpp"
#include "elements/beam.hpp"
#include "elements/frame.hpp"
#include "elements/geometric.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/support.hpp"
#include "model/validated.hpp"
#include "solver/ldlt.hpp"

namespace welv_analysis::phasing {

using welv_assembly::kDofsPerNode;

namespace {

using welv_common::Num;

constexpr double kTolDu = 1e-12;
constexpr double kTolRes = 1e-10;
constexpr std::uint64_t kMaxIterations = 30;

std::unexpected<AnalysisError> second_order(std::string code, std::string detail) {
  return std::unexpected(
      AnalysisError{AnalysisError::SecondOrderIncrement{std::move(code), std::move(detail)}});
}

std::unexpected<AnalysisError> corotational(std::string code, std::string detail) {
  return std::unexpected(
      AnalysisError{AnalysisError::CorotationalIncrement{std::move(code), std::move(detail)}});
}

std::unexpected<AnalysisError> non_finite(std::string what) {
  return std::unexpected(AnalysisError{AnalysisError::Solve{
      welv_solver::SolveError{welv_solver::SolveError::Kind::NonFinite, std::move(what)}}});
}

std::unexpected<AnalysisError> assembly_failure(welv_assembly::AssemblyError e) {
  return std::unexpected(AnalysisError{AnalysisError::Assembly{std::move(e)}});
}

// The code of each co-rotational failure; the wrapped analysis error has none.
std::string corot_code(const welv_analysis::nonlinear::NonlinearError& e) {
  using N = welv_analysis::nonlinear::NonlinearError;
  return std::visit(
      welv_common::Overloaded{
          [](const N::BadOptions&) { return std::string("bad_options"); },
          [](const N::SingleCaseRequired&) { return std::string("single_case_required"); },
          [](const N::ArtReleases&) { return std::string("art_releases_unsupported"); },
          [](const N::ExcOffsets&) { return std::string("exc_offsets_unsupported"); },
          [](const N::VariableSection&) { return std::string("variable_section_unsupported"); },
          [](const N::WinklerSoil&) { return std::string("winkler_soil_unsupported"); },
          [](const N::CableElements&) { return std::string("cable_elements_unsupported"); },
          [](const N::UnsupportedSupport&) { return std::string("support_unsupported"); },
          [](const N::UnsupportedLoadClass&) { return std::string("load_unsupported"); },
          [](const N::FreeDofWithoutBar&) { return std::string("stiffness_free_dof"); },
          [](const N::InvalidState&) { return std::string("invalid_state"); },
          [](const N::Analysis&) { return std::string(); },
          [](const N::NotConverged&) { return std::string("not_converged"); },
      },
      e.kind);
}

struct WorkingIncrement {
  std::vector<double> u;
  std::vector<double> reactions;
  std::vector<std::array<double, 12>> forces;  // model bar order
  std::vector<std::array<double, 12>> disps;
};

// The P-Delta fixed point of `loads` on `working` about the accumulated geometric field.
std::expected<WorkingIncrement, AnalysisError> second_order_increment(
    const PhasingCtx& ctx, const welv_model::Model& working, const CaseResult& acc,
    std::span<const welv_model::Load> loads) {
  // The geometric assembly cannot represent these.
  for (const welv_model::Load& load : loads) {
    if (std::holds_alternative<welv_model::SupportDisp>(load)) {
      return second_order(
          "unsupported",
          "imposed support displacements in the increment loads: the geometric K_fp.u_p fold is "
          "not implemented (the elastic one is), so a settlement would be inconsistently split "
          "(the jack events are refused under GNL regimes as well)");
    }
  }
  for (const welv_model::Support& s : working.supports) {
    if (std::holds_alternative<welv_model::UnilateralSupport>(s.kind)) {
      return second_order("unsupported",
                          fmt::format("DECOL unilateral support at node {}: the active-set x "
                                      "geometric-stiffness interplay is not represented in K_T",
                                      s.node));
    }
  }
  auto validated = validate_model(working);
  if (!validated) return std::unexpected(validated.error());
  const welv_model::LoadCase load_case{std::vector<welv_model::Load>(loads.begin(), loads.end()),
                                       std::nullopt, -1};
  auto pipeline = StaticPipeline::build_prevalidated(std::move(*validated));
  if (!pipeline) return std::unexpected(pipeline.error());
  const StaticPipeline& p = *pipeline;
  auto solved_case = p.solve_case(load_case);
  if (!solved_case) return std::unexpected(solved_case.error());
  SolvedCase& solved = *solved_case;
  const auto& bars = p.structure.bars;
  const std::size_t n = p.structure.dofs.n_free;
  // The forces the structure already carries, per working bar: those of the accumulated state's
  // end forces, which it keeps whole (its links take the bars' end shear as well as their axial
  // forces).
  const std::vector<BarForces>& acc_bars = acc.bar_forces.all();
  const std::array<double, 12> none{};
  const welv_assembly::GeometricField g_acc = welv_assembly::field_of_end_forces(
      bars, working.bars.size(), [&](std::size_t p) -> const std::array<double, 12>& {
        const auto pos = ctx.bar_pos.find(working.bars[p].id);
        return pos == ctx.bar_pos.end() ? none : acc_bars[pos->second].f_local;
      });
  const std::vector<welv_elements::Vec12> q =
      nonlinear::fixed_end_forces(bars, solved.loads.bar_loads);
  welv_assembly::GeometricField field =
      nonlinear::accumulated_geometric_field(bars, q, g_acc, solved.u_full);
  std::vector<double> u(solved.u_free.data(), solved.u_free.data() + n);

  // The bar blocks of KG of a geometric field, and KG summed from them (the matrix
  // assemble_geometric makes of the field): each field's blocks serve both the residual and the
  // next tangent.
  std::vector<welv_elements::Mat12> kg_bars(bars.size());
  const auto geometric_blocks = [&](std::span<const welv_elements::GeometricForces> g) {
    welv_common::parallel_for_index(bars.size(), [&](std::size_t i) {
      kg_bars[i] = welv_assembly::bar_geometric(bars[i], g[bars[i].bar_pos],
                                                p.structure.rotations);
    });
  };
  const auto geometric = [&]() -> std::expected<welv_solver::CscMatrix, AnalysisError> {
    auto kg = welv_assembly::sum_bar_matrices(
        bars, p.structure.dofs,
        [&](std::size_t i) -> const welv_elements::Mat12& { return kg_bars[i]; }, {});
    if (!kg) return assembly_failure(std::move(kg.error()));
    return std::move(*kg);
  };

  if (welv_assembly::carries_force(field)) {
    // K_T = K_e - KG(N_acc + N(du)), bar by bar on the structure's element pattern, factored
    // on its one analysis.
    auto pattern = welv_assembly::element_pattern(p.structure);
    if (!pattern) return assembly_failure(std::move(pattern.error()));
    auto analysis = welv_assembly::element_analysis(p.structure);
    if (!analysis) return std::unexpected(AnalysisError{AnalysisError::Solve{analysis.error()}});
    std::expected<welv_solver::CscMatrix, AnalysisError> kg;  // KG of each new iterate
    welv_solver::CscMatrix k_t = (*pattern)->map.pattern;
    PatternFactor factor;
    factor.analysis = std::move(*analysis);
    // This pipeline's factorisation, of the same working structure, probed it for a mechanism.
    factor.probed = true;
    std::vector<welv_elements::Mat12> blocks(bars.size());
    const std::span<const double> f(solved.loads.rhs.data(),
                                    std::min<std::size_t>(solved.loads.rhs.size(), n));
    // The measures are weighted by the elastic stiffness's diagonal: the same in any units.
    const DofScale scale = dof_scale(p.k_free, p.structure.dofs);
    // Each iterate corrects the previous one by the tangent's solve of its residual, computed
    // bar by bar with the geometric terms of the accumulated + increment field
    // (nonlinear::second_order_residual): on a finely meshed member the answer keeps the digits
    // the residual resolves, not those of one rounded solve.
    geometric_blocks(field);
    std::vector<double> r;
    nonlinear::second_order_residual(p, field, f, u, r, solved.loads.bar_loads);
    std::vector<double> u_prev;
    double previous_rel_du = std::numeric_limits<double>::infinity();
    for (std::uint64_t k = 0;;) {
      welv_common::parallel_for_index(
          bars.size(), [&](std::size_t i) { blocks[i] = bars[i].k_global - kg_bars[i]; });
      welv_assembly::write_element_values(
          **pattern, [&](std::size_t i) -> const welv_elements::Mat12& { return blocks[i]; },
          p.structure.springs, {}, k_t);
      if (auto ok = factorise(factor, k_t); !ok) {
        AnalysisError e{AnalysisError::Solve{std::move(ok.error())}};
        name_failing_dof(e, p.model.model, p.structure.dofs);
        return std::unexpected(std::move(e));
      }
      const std::uint64_t negative = factor.factor->inertia().negative +
                                     welv_assembly::released_negative_pivots(bars, field);
      if (negative > 0) {
        return second_order(
            "beyond_critical",
            fmt::format("tangent K_e - KG(N_acc + N(du)) went indefinite at iteration {} ({} "
                        "negative pivots): the stage load exceeds the critical load of the "
                        "accumulated + increment axial state; reduce the stage load or run a "
                        "buckling analysis for the critical multiplier",
                        k + 1, negative));
      }
      Eigen::Map<Eigen::MatrixXd> du(r.data(), static_cast<Eigen::Index>(n), 1);
      welv_solver::SparseLdlt{}.solve_in_place(*factor.factor, du);
      u_prev = u;
      for (std::size_t i = 0; i < n; ++i) u[i] += r[i];
      if (!std::ranges::all_of(u, [](double v) { return std::isfinite(v); })) {
        return non_finite("second-order stage-increment iterate");
      }
      solved.u_full = scatter_full_displacements(p.structure, u, solved.loads.prescribed);
      field = nonlinear::accumulated_geometric_field(bars, q, g_acc, solved.u_full, field);
      geometric_blocks(field);
      kg = geometric();
      if (!kg) return std::unexpected(kg.error());
      nonlinear::second_order_residual(p, field, f, u, r, solved.loads.bar_loads);
      const nonlinear::FixedPointMeasure m =
          nonlinear::fixed_point_measure(scale, p.k_free, *kg, f, u_prev, u, r);
      ++k;
      if (nonlinear::fixed_point_converged(m, previous_rel_du, kTolDu, kTolRes)) break;
      previous_rel_du = m.rel_du;
      if (k >= kMaxIterations) {
        return second_order(
            "not_converged",
            fmt::format("P-Delta fixed point: no convergence after {} iterations (last rel_du "
                        "{:.3e} vs tol {:.3e}, last rel_res {:.3e} vs tol {:.3e})",
                        k, Num{m.rel_du}, Num{kTolDu}, Num{m.rel_res}, Num{kTolRes}));
      }
    }
  }

  solved.u_free = Eigen::Map<const Eigen::MatrixXd>(u.data(), static_cast<Eigen::Index>(n), 1);
  auto recovered = p.recover_case_result(solved, -1);
  if (!recovered) return std::unexpected(recovered.error());
  CaseResult& result = *recovered;
  // The reactions of (K_e - KG) u: the geometric end forces of every bar that carries a geometric
  // force come out of them; the bar end forces stay the elastic ones.
  nonlinear::recover_released_bars(p, field, solved.loads.bar_loads, result);
  WorkingIncrement out;
  out.u.assign(result.u_full.values().begin(), result.u_full.values().end());
  out.reactions = result.reactions.all();
  for (std::size_t i = 0; i < bars.size() && i < field.size(); ++i) {
    if (!welv_elements::carries_force(field[i])) continue;  // a NaN force is applied
    const welv_assembly::BarKinematics& b = bars[i];
    if (b.beam.released) continue;  // nonlinear::recover_released_bars
    const welv_elements::Mat12 kgb = welv_elements::beam_geometric(b.beam, -field[i]);
    welv_elements::Vec12 u12;
    for (std::size_t c = 0; c < 6; ++c) {
      u12[static_cast<int>(c)] = out.u[b.n1_pos * kDofsPerNode + c];
      u12[static_cast<int>(6 + c)] = out.u[b.n2_pos * kDofsPerNode + c];
    }
    const welv_elements::Vec12 fg = welv_elements::matvec12(kgb, u12);
    for (std::size_t c = 0; c < 6; ++c) {
      out.reactions[b.n1_pos * kDofsPerNode + c] -= fg[static_cast<int>(c)];
      out.reactions[b.n2_pos * kDofsPerNode + c] -= fg[static_cast<int>(6 + c)];
    }
  }
  if (!std::ranges::all_of(out.reactions, [](double v) { return std::isfinite(v); })) {
    return non_finite("second-order stage-increment corrected reactions");
  }
  out.forces.assign(ctx.model.bars.size(), {});
  out.disps.assign(ctx.model.bars.size(), {});
  for (const BarForces& bf : result.bar_forces.all()) {
    const auto pos = ctx.bar_pos.find(bf.bar);
    if (pos == ctx.bar_pos.end()) continue;
    out.forces[pos->second] = bf.f_local;
    out.disps[pos->second] = bf.d_local;
  }
  return out;
}

// The co-rotational solve of `loads` on `working` moved to the accumulated translations.
std::expected<WorkingIncrement, AnalysisError> corotational_increment(
    const PhasingCtx& ctx, const welv_model::Model& working_in, const CaseResult& acc,
    std::span<const welv_model::Load> loads) {
  welv_model::Model moved = working_in;
  const std::span<const double> acc_u = acc.u_full.values();
  for (std::size_t i = 0; i < moved.nodes.size(); ++i) {
    if (kDofsPerNode * i + 2 >= acc_u.size()) break;
    moved.nodes[i].pos.x += acc_u[kDofsPerNode * i];
    moved.nodes[i].pos.y += acc_u[kDofsPerNode * i + 1];
    moved.nodes[i].pos.z += acc_u[kDofsPerNode * i + 2];
  }
  moved.load_cases = {
      welv_model::LoadCase{std::vector<welv_model::Load>(loads.begin(), loads.end()),
                           std::nullopt, -1}};
  // The increment fixes its substeps, so no refusal advises more of them (no argument name).
  const welv_analysis::nonlinear::NonlinearOptions options{50, 1e-12, 0.0, 1e-12, 0.0, 10, 40, {}};
  // One validation serves the solve and the recovery below. A model that fails it reports the
  // solve's own refusals (options, then the model's scope) before its defect.
  auto validated = validate_model(moved);
  using welv_analysis::nonlinear::NonlinearError;
  auto solved = [&]() -> std::expected<welv_analysis::nonlinear::NonlinearResults, NonlinearError> {
    if (validated) return welv_analysis::nonlinear::solve_nonlinear(*validated, options);
    if (auto ok = welv_analysis::nonlinear::check_nonlinear_arguments(moved, options); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    return std::unexpected(NonlinearError{NonlinearError::Analysis{std::move(validated.error())}});
  }();
  if (!solved) {
    using N = welv_analysis::nonlinear::NonlinearError;
    if (auto* inner = std::get_if<N::Analysis>(&solved.error().kind)) {
      return std::unexpected(inner->error.get());
    }
    return corotational(corot_code(solved.error()), to_string(solved.error()));
  }
  if (!validated) return std::unexpected(validated.error());
  const std::vector<welv_assembly::NodeRotation> rotations =
      welv_assembly::node_rotations(*validated);
  const std::vector<welv_assembly::BarKinematics> kin =
      welv_assembly::bar_kinematics(*validated, rotations);
  WorkingIncrement out;
  out.u = solved->u_full;
  out.reactions = solved->reactions;
  if (!std::ranges::all_of(out.u, [](double v) { return std::isfinite(v); }) ||
      !std::ranges::all_of(out.reactions, [](double v) { return std::isfinite(v); })) {
    return non_finite("corotational stage-increment converged state");
  }
  out.forces.assign(ctx.model.bars.size(), {});
  out.disps.assign(ctx.model.bars.size(), {});
  for (std::size_t i = 0; i < moved.bars.size() && i < kin.size(); ++i) {
    const auto pos = ctx.bar_pos.find(moved.bars[i].id);
    if (pos == ctx.bar_pos.end()) continue;
    const welv_assembly::BarKinematics& b = kin[i];
    welv_elements::Vec12 u12;
    for (std::size_t c = 0; c < 6; ++c) {
      u12[static_cast<int>(c)] = out.u[b.n1_pos * kDofsPerNode + c];
      u12[static_cast<int>(6 + c)] = out.u[b.n2_pos * kDofsPerNode + c];
    }
    const welv_elements::BeamEndValues ends = welv_elements::beam_end_values(b.beam, u12);
    for (std::size_t c = 0; c < 12; ++c) {
      out.disps[pos->second][c] = ends.local_disp[static_cast<int>(c)];
    }
    if (i < solved->bar_forces_local.size()) {
      out.forces[pos->second] = solved->bar_forces_local[i].values;
    }
  }
  return out;
}

}  // namespace

std::expected<CaseResult, AnalysisError> PhasingCtx::solve_increment_gnl(
    const ActiveStructure& view, const CaseResult& acc, AnalysisRegime regime,
    std::span<const welv_model::Load> loads) const {
  const auto cables = [&] {
    return std::unexpected(AnalysisError{AnalysisError::RegimeGuard{RegimeRejectKind{
        RegimeRejectKind::ActiveCables{std::string(regime_text(regime))}}}});
  };
  if (loads.empty()) {
    if (!view.active_cables.empty()) return cables();
    return zero_increment();
  }
  if (auto ok = check_loads_on_active_bars(view, loads); !ok) return std::unexpected(ok.error());
  if (!view.active_cables.empty()) return cables();
  welv_model::Model working = active_working_model(
      model, view.active_bars, view.active_supports, view.hinges, &view.support_overrides);
  for (welv_model::Bar& bar : working.bars) {
    if (const auto it = view.section_overrides.find(bar.id); it != view.section_overrides.end()) {
      bar.section = it->second;
    }
  }
  if (working.bars.empty()) return zero_increment();
  working.cable_elements.clear();
  auto inc = regime == AnalysisRegime::Corotational
                 ? corotational_increment(*this, working, acc, loads)
                 : second_order_increment(*this, working, acc, loads);
  if (!inc) return std::unexpected(inc.error());
  const std::size_t n_dof = kDofsPerNode * model.nodes.size();
  inc->u.resize(n_dof, 0.0);
  inc->reactions.resize(n_dof, 0.0);
  return full_layout_case(std::move(inc->u), std::move(inc->reactions), inc->forces, inc->disps);
}

}  // namespace welv_analysis::phasing
