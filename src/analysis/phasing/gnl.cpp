// The increments of the second-order and co-rotational regimes of a staged run.
//
// The second-order increment is a P-Delta fixed point that ends in the second-order balance of
// the whole state (second_order_increment below): the tangent is K_e - KG(N_acc + N(du)),
// N_acc the axial and link forces the structure already carries (assembly/geometric.hpp) and
// N(du) those the increment adds, which act on the displacements already there too; it is
// written on the structure's element pattern (every entry of every bar block) so that its one
// symbolic LDL^T serves every iteration. The co-rotational increment runs the co-rotational
// Newton solver on the active structure moved to its accumulated translations; it starts
// stress-free there. Both come back in the full layout of the linear increment.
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
#include "assembly/node_frames.hpp"
#include "assembly/pattern.hpp"
#include "assembly/structure.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"
#include "common/parallel.hpp"
#include "elements/beam.hpp"
#include "elements/frame.hpp"
#include "elements/geometric.hpp"
#include "elements/released_ends.hpp"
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
// The fixed point is solve_second_order's, measured and judged alike; a staged run cannot raise
// its iteration limit, so the increment takes as many iterations as a slowly contracting fixed
// point needs (a contraction of 0.75 an iteration reaches 1e-12 in 96): it is refused only where
// the iteration does not converge, not where it converges in more than solve_second_order's
// default 30.
constexpr std::uint64_t kMaxIterations = 100;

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

// The forces at its nodes (global axes) that the field `added` gives the motion u of a bar whose
// field was `acc` before: G(added) u (those of the tangent K - KG, as the residual's:
// welv_elements::geometric_forces_of_motion). A bar with released ends has released rotations
// that follow its whole operator, which its forces enter other than linearly: its forces are
// the change of that operator, condensed over the released rotations, from `acc` to
// `acc + added`, on the same motion (welv_elements::released_motion).
welv_elements::Vec12 added_field_forces(const welv_assembly::BarKinematics& b,
                                        const welv_elements::GeometricForces& acc,
                                        const welv_elements::GeometricForces& added,
                                        const welv_model::Vec3& chord,
                                        const welv_elements::Vec12& u) {
  if (!b.beam.released) return welv_elements::geometric_forces_of_motion(b.beam, added, chord, u);
  const welv_elements::Vec12 none = welv_elements::Vec12::Zero();
  return welv_elements::released_motion(b.beam, acc + added, chord, u, none).node_forces -
         welv_elements::released_motion(b.beam, acc, chord, u, none).node_forces;
}

// r -= the forces that the field g[bar] each bar adds to its field before, acc[bar], gives the
// motion `motion` of its nodes (global axes, 6 per node; added_field_forces), at the nodes' free
// equations. The bars' forces are found in parallel and summed in bar order.
void subtract_geometric_forces(const StaticPipeline& p,
                               std::span<const welv_elements::GeometricForces> acc,
                               std::span<const welv_elements::GeometricForces> g,
                               std::span<const double> motion, std::span<double> r) {
  const welv_assembly::Structure& s = p.structure;
  const welv_model::Model& model = p.model.model;
  const auto loaded = [&](const welv_assembly::BarKinematics& b) {
    return b.bar_pos < g.size() && welv_elements::carries_force(g[b.bar_pos]);
  };
  const std::vector<welv_elements::Vec12> forces = welv_common::parallel_map(
      s.bars.size(),
      [&](std::size_t i) -> welv_elements::Vec12 {
        const welv_assembly::BarKinematics& b = s.bars[i];
        if (!loaded(b)) return welv_elements::Vec12::Zero();
        const welv_elements::GeometricForces before =
            b.bar_pos < acc.size() ? acc[b.bar_pos] : welv_elements::GeometricForces{};
        return added_field_forces(b, before, g[b.bar_pos], welv_assembly::bar_chord(model, b),
                                  welv_assembly::bar_values(b, motion));
      },
      64);
  for (std::size_t i = 0; i < s.bars.size(); ++i) {
    const welv_assembly::BarKinematics& b = s.bars[i];
    if (!loaded(b)) continue;
    const welv_assembly::NodeValues f1 = -forces[i].segment<6>(0);
    const welv_assembly::NodeValues f2 = -forces[i].segment<6>(6);
    welv_assembly::gather_node(s.dofs, welv_assembly::transform_at(s.rotations, b.n1_pos),
                               b.n1_pos, f1, r, welv_assembly::Place::Add);
    welv_assembly::gather_node(s.dofs, welv_assembly::transform_at(s.rotations, b.n2_pos),
                               b.n2_pos, f2, r, welv_assembly::Place::Add);
  }
}

// The fields g + h, bar by bar (as long as g).
welv_assembly::GeometricField sum(std::span<const welv_elements::GeometricForces> g,
                                  std::span<const welv_elements::GeometricForces> h) {
  welv_assembly::GeometricField s(g.begin(), g.end());
  for (std::size_t b = 0; b < s.size() && b < h.size(); ++b) s[b] = s[b] + h[b];
  return s;
}

// The P-Delta increment of `loads` on `working` after the accumulated state `acc`.
//
// The increment ends in the second-order balance of the whole state: every bar's elastic forces
// (since its activation) less the forces of its geometric stiffness, under the axial and link
// forces of the whole state, on the whole motion of its nodes, are the loads. Its elastic
// forces start where the bar was activated, and its P-Delta acts about the geometry it stands
// in: the nodes' displacements, those they had before the bar was cast included. The balance
// of `acc` is taken as it stands, so that the increment adds exactly its loads to it:
//
//   K_e du - KG(g_acc + g(du)) (u_acc + du) + KG(g_acc) u_acc = F,
//
// i.e. [K_e - KG(g)] du = F + KG(g(du)) u_acc with g = g_acc + g(du): the axial forces the
// increment adds act on the displacements already there, and those already there on the
// increment's. On an unchanged structure any split of the loads into increments so ends where
// solve_second_order of all of them does; after increments under the linear regime, whose own
// P-Delta was not asked for, the state they left is the reference the balance is kept about.
std::expected<WorkingIncrement, AnalysisError> second_order_increment(
    const PhasingCtx& ctx, const welv_model::Model& working, const CaseResult& acc,
    std::span<const welv_model::Load> loads) {
  const auto interrupted = [] {
    return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
  };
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
  // A stop request is looked at between the steps that take long on a large structure (each
  // factorisation, which runs to its end once started, and the solves and residuals between
  // them), so that Ctrl-C ends the increment within one factorisation's time.
  auto validated = validate_model(working);
  if (welv_common::interrupt_requested()) return interrupted();
  if (!validated) return std::unexpected(validated.error());
  const welv_model::LoadCase load_case{std::vector<welv_model::Load>(loads.begin(), loads.end()),
                                       std::nullopt, -1};
  auto pipeline = StaticPipeline::build_prevalidated(std::move(*validated));
  if (welv_common::interrupt_requested()) return interrupted();
  if (!pipeline) return std::unexpected(pipeline.error());
  const StaticPipeline& p = *pipeline;
  auto solved_case = p.solve_case(load_case);
  if (welv_common::interrupt_requested()) return interrupted();
  if (!solved_case) return std::unexpected(solved_case.error());
  SolvedCase& solved = *solved_case;
  const auto& bars = p.structure.bars;
  const std::size_t n = p.structure.dofs.n_free;

  // The accumulated state: the nodes' displacements (the working model keeps every node) and
  // its field, each bar's elastic end forces since its activation, with the forces its links
  // carry from its segment's P-Delta on the nodes' whole motion.
  std::vector<double> u_acc(acc.u_full.values().begin(), acc.u_full.values().end());
  u_acc.resize(kDofsPerNode * working.nodes.size(), 0.0);
  const bool moved = std::ranges::any_of(u_acc, [](double v) { return v != 0.0; });
  const std::vector<BarForces>& acc_bars = acc.bar_forces.all();
  const std::array<double, 12> none{};
  welv_assembly::GeometricField g_acc = welv_assembly::field_of_end_forces(
      bars, working.bars.size(), [&](std::size_t b) -> const std::array<double, 12>& {
        const auto pos = ctx.bar_pos.find(working.bars[b].id);
        return pos == ctx.bar_pos.end() ? none : acc_bars[pos->second].f_local;
      });
  if (moved) g_acc = sum(g_acc, nonlinear::link_geometric_field(bars, u_acc, g_acc));
  const std::vector<welv_elements::Vec12> q =
      nonlinear::fixed_end_forces(bars, solved.loads.bar_loads);
  // The field the increment adds at its displacements (solved.u_full): its elastic end forces
  // less the fixed-end ones of its span loads, and its links' forces from the P-Delta of the
  // whole field on the increment's motion and of the field it adds (`added`, the previous
  // iterate's) on the accumulated one; and the whole field.
  welv_assembly::GeometricField added;
  welv_assembly::GeometricField field;
  const auto update_fields = [&] {
    welv_assembly::GeometricField next =
        nonlinear::geometric_field(bars, q, solved.u_full, field.empty() ? g_acc : field);
    if (moved && !added.empty()) {
      next = sum(next, nonlinear::link_geometric_field(bars, u_acc, added));
    }
    added = std::move(next);
    field = sum(g_acc, added);
  };
  update_fields();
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

  // Without any geometric force in the whole state, nor in what the increment adds to it, KG is
  // zero and the linear increment is the answer.
  if (welv_assembly::carries_force(field) || welv_assembly::carries_force(added)) {
    // K_T = K_e - KG(g_acc + g(du)), bar by bar on the structure's element pattern, factored
    // on its one analysis.
    auto pattern = welv_assembly::element_pattern(p.structure);
    if (!pattern) return assembly_failure(std::move(pattern.error()));
    auto analysis = welv_assembly::element_analysis(p.structure);
    if (welv_common::interrupt_requested()) return interrupted();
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
    // bar by bar with the geometric terms of the whole field (nonlinear::second_order_residual),
    // and the forces that the field the increment adds gives the accumulated motion: on a finely
    // meshed member the answer keeps the digits the residual resolves, not those of one rounded
    // solve.
    std::vector<double> r;
    const auto residual = [&] {
      nonlinear::second_order_residual(p, field, f, u, r, solved.loads.bar_loads);
      if (moved) subtract_geometric_forces(p, g_acc, added, u_acc, r);
    };
    geometric_blocks(field);
    residual();
    std::vector<double> u_prev;
    double previous_rel_du = std::numeric_limits<double>::infinity();
    for (std::uint64_t k = 0;;) {
      // Before each factorisation of the tangent, and after it.
      if (welv_common::interrupt_requested()) return interrupted();
      welv_common::parallel_for_index(
          bars.size(), [&](std::size_t i) { blocks[i] = bars[i].k_global - kg_bars[i]; });
      welv_assembly::write_element_values(
          **pattern, [&](std::size_t i) -> const welv_elements::Mat12& { return blocks[i]; },
          p.structure.springs, {}, k_t);
      auto factored = factorise(factor, k_t);
      if (welv_common::interrupt_requested()) return interrupted();
      if (!factored) {
        AnalysisError e{AnalysisError::Solve{std::move(factored.error())}};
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
      update_fields();
      geometric_blocks(field);
      kg = geometric();
      if (!kg) return std::unexpected(kg.error());
      residual();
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

  if (welv_common::interrupt_requested()) return interrupted();
  solved.u_free = Eigen::Map<const Eigen::MatrixXd>(u.data(), static_cast<Eigen::Index>(n), 1);
  auto recovered = p.recover_case_result(solved, -1);
  if (!recovered) return std::unexpected(recovered.error());
  CaseResult& result = *recovered;
  // The reactions of the balance: those of K_e du less the forces of the geometric stiffness,
  // KG(g) du and KG(g(du)) u_acc, that the increment adds at the bars' nodes; the bar end forces
  // stay the elastic ones. A bar with released ends has its records and its share of the
  // reactions under du from its whole operator (nonlinear::recover_released_bars).
  nonlinear::recover_released_bars(p, field, solved.loads.bar_loads, result);
  WorkingIncrement out;
  out.u.assign(result.u_full.values().begin(), result.u_full.values().end());
  out.reactions = result.reactions.all();
  const auto geometric_of = [](const welv_assembly::BarKinematics& b,
                                const welv_elements::GeometricForces& g,
                                std::span<const double> motion) {
    const welv_elements::Mat12 kgb = welv_elements::beam_geometric(b.beam, -g);
    return welv_elements::matvec12(kgb, welv_assembly::bar_values(b, motion));
  };
  for (std::size_t i = 0; i < bars.size() && i < field.size(); ++i) {
    const welv_assembly::BarKinematics& b = bars[i];
    // A NaN force is applied.
    if (welv_elements::carries_force(field[i]) && !b.beam.released) {
      welv_assembly::add_at_nodes(b, -geometric_of(b, field[i], out.u), out.reactions);
    }
    if (moved && welv_elements::carries_force(added[i])) {
      const welv_elements::Vec12 fg =
          b.beam.released ? added_field_forces(b, g_acc[i], added[i],
                                               welv_assembly::bar_chord(p.model.model, b),
                                               welv_assembly::bar_values(b, u_acc))
                          : geometric_of(b, added[i], u_acc);
      welv_assembly::add_at_nodes(b, -fg, out.reactions);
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
    const welv_elements::Vec12 u12 = welv_assembly::bar_values(b, out.u);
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
