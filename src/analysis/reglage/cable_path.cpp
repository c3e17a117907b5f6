// The cable path of cable and load adjustment.
//
// Each pass linearises the converged cable-and-frame state of the last measurement: the cables
// are evaluated at that state, the coupled tangent K_T (frame plus cable blocks, on one pattern
// and one symbolic analysis for all passes) is factored once and solved once per unknown, with
// the derivative of the applied forces as right-hand side (the unit nodal loads of a case
// factor; the anchor-force derivative of a cable length at fixed anchors). From du follow the
// displacement, reaction, bar-force and cable-tension rows.
// Every measurement is a cold cable-statics solve of the working model with the unknowns
// applied.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <Eigen/Core>

#include "analysis/base/failing_dof.hpp"
#include "analysis/base/fixed_pattern.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/cables/cable_coupled.hpp"
#include "analysis/cables/cable_state.hpp"
#include "analysis/reglage/reglage_path.hpp"
#include "analysis/static/recovery.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/loads.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/structure.hpp"
#include "cable/kernel.hpp"
#include "elements/beam.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "solver/csc_matrix.hpp"
#include "solver/ldlt.hpp"

namespace welv_analysis::reglage {

using welv_assembly::kDofsPerNode;

namespace {

using E = ReglageError;
using welv_assembly::AssemblyError;

std::unexpected<ReglageError> fail(E::Kind kind) { return std::unexpected(E{std::move(kind)}); }

std::unexpected<ReglageError> assembly_fail(AssemblyError error) {
  return fail(E::LinearAnalysis{AnalysisError{AnalysisError::Assembly{std::move(error)}}});
}

struct CableOps final : PathOps {
  const Problem& pb;
  const welv_model::ValidatedModel& validated;
  const welv_assembly::Structure& s;
  welv_model::Model work;  // measurements
  welv_model::Model lin;   // linearisation: the cables at the current unknowns
  std::vector<welv_model::Load> base_loads;
  std::vector<welv_assembly::LoadVectors> unit;  // per unknown (empty for a cable length)
  std::vector<welv_model::Vec3> coords;
  std::optional<cables::CableStaticResults> state;
  bool need_reactions = false;
  // The measurements and the passes' tangents are of one structure and one cable layout: they
  // share one coupled pattern and refactor on the one symbolic analysis the first factorisation
  // makes.
  welv_solver::CscMatrix k_frame;
  std::vector<std::pair<std::size_t, std::size_t>> anchors;
  cables::KeptCoupling kept;
  welv_solver::CscMatrix k_t;

  CableOps(const Problem& p, const welv_model::ValidatedModel& v,
           const welv_assembly::Structure& st)
      : pb(p), validated(v), s(st) {}

  void apply(welv_model::Model& m, std::span<const double> x) const {
    auto& loads = m.load_cases.front().loads;
    loads = base_loads;
    for (std::size_t k = 0; k < x.size(); ++k) {
      const Resolved& r = pb.resolved[k];
      if (!r.is_case) {
        m.cable_elements[r.position].l0 = r.base_l0 + x[k];
        continue;
      }
      for (const welv_model::Load& load : validated.model.load_cases[r.position].loads) {
        if (const auto* f = std::get_if<welv_model::NodalForce>(&load)) {
          loads.emplace_back(welv_model::NodalForce{f->node, f->fx * x[k], f->fy * x[k],
                                                    f->fz * x[k], f->mx * x[k], f->my * x[k],
                                                    f->mz * x[k]});
        }
      }
    }
  }

  std::expected<std::vector<double>, ReglageError> measure(std::span<const double> x) override {
    apply(work, x);
    auto solved = cables::solve_edited_model(work, pb.options.cable, kept);
    if (!solved) return fail(E::CableEquilibrium{std::move(solved.error())});
    const CaseResult& c = solved->results.cases.front();
    std::vector<double> values(pb.compiled.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const CompiledTarget& t = pb.compiled[i];
      values[i] = t.kind == ObservableKind::CableTension ? solved->cable_forces[t.slot].h
                                                         : measure_case(t, c);
    }
    state = std::move(*solved);
    return values;
  }

  std::optional<cables::CableStaticResults> take_state() override {
    return std::move(state);
  }

  std::expected<std::vector<std::vector<double>>, ReglageError> sensitivities(
      std::span<const double> x0) override {
    const std::size_t n = x0.size();
    const std::size_t m = pb.compiled.size();
    const std::size_t n_free = s.dofs.n_free;
    const std::size_t n_full = kDofsPerNode * coords.size();
    apply(lin, x0);
    const CaseResult& current = state->results.cases.front();
    auto cables = cables::eval_cables_at_state(lin.cable_elements, validated.index.nodes,
                                               coords, current.u_full.values(),
                                               pb.options.cable.catenary);
    if (!cables) return fail(E::CableEquilibrium{std::move(cables.error())});
    if (auto ok = cables::keep_coupled_pattern(kept, k_frame, s.dofs, anchors); !ok) {
      return assembly_fail(std::move(ok.error()));
    }
    k_t = kept.pattern.base;
    cables::write_tangent(kept.pattern, *cables, s.rotations, k_t);
    if (auto ok = factorise(kept.factor, k_t); !ok) {
      name_failing_dof(ok.error(), validated.model, s.dofs);
      return fail(E::LinearAnalysis{AnalysisError{AnalysisError::Solve{std::move(ok.error())}}});
    }

    // One right-hand side per unknown; the full-layout force derivative kept for reactions.
    Eigen::MatrixXd block = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n_free),
                                                  static_cast<Eigen::Index>(n));
    std::vector<std::vector<double>> df(n);
    for (std::size_t k = 0; k < n; ++k) {
      const Resolved& r = pb.resolved[k];
      if (r.is_case) {
        for (std::size_t e = 0; e < n_free && e < unit[k].rhs.size(); ++e) {
          block(static_cast<Eigen::Index>(e), static_cast<Eigen::Index>(k)) = unit[k].rhs[e];
        }
        df[k] = unit[k].full;
        df[k].resize(n_full, 0.0);
        continue;
      }
      const cables::EvaluatedCable& ec = (*cables)[r.position];
      df[k].assign(n_full, 0.0);
      cables::cable_l0_rhs_full(df[k], ec.n1, ec.n2, ec.forces, s.rotations,
                                lin.cable_elements[r.position].w);
      // The anchor forces, kept in node frames, written into the zeroed column.
      welv_assembly::gather_framed(
          s.dofs, df[k], {block.col(static_cast<Eigen::Index>(k)).data(), n_free});
    }
    welv_solver::SparseLdlt{}.solve_in_place(*kept.factor.factor, block);

    std::vector<std::vector<double>> sens(m, std::vector<double>(n, 0.0));
    std::vector<double> col(n_free);
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t e = 0; e < n_free; ++e) {
        col[e] = block(static_cast<Eigen::Index>(e), static_cast<Eigen::Index>(k));
      }
      const std::vector<double> du = scatter_full_displacements(s, col, {});
      const auto bar_ends = [&](std::size_t b) {
        const welv_assembly::BarKinematics& bk = s.bars[b];
        welv_elements::Vec12 u12;
        for (int q = 0; q < 6; ++q) {
          u12[q] = du[kDofsPerNode * bk.n1_pos + static_cast<std::size_t>(q)];
          u12[6 + q] = du[kDofsPerNode * bk.n2_pos + static_cast<std::size_t>(q)];
        }
        return welv_elements::beam_end_values(bk.beam, u12);
      };
      std::vector<double> react;
      if (need_reactions) {
        // The derivative of the reactions cable statics reports: the bars' and cables'
        // resisting forces less the applied forces.
        react.assign(n_full, 0.0);
        for (std::size_t b = 0; b < s.bars.size(); ++b) {
          const welv_elements::BeamEndValues ev = bar_ends(b);
          for (int q = 0; q < 6; ++q) {
            react[kDofsPerNode * s.bars[b].n1_pos + static_cast<std::size_t>(q)] +=
                ev.global_forces[q];
            react[kDofsPerNode * s.bars[b].n2_pos + static_cast<std::size_t>(q)] +=
                ev.global_forces[6 + q];
          }
        }
        for (const cables::EvaluatedCable& ec : *cables) {
          const auto kn = ec.forces.k_node();
          for (std::size_t a = 0; a < 3; ++a) {
            double f = 0.0;
            for (std::size_t b = 0; b < 3; ++b) {
              f += kn[a][b] * (du[kDofsPerNode * ec.n1 + b] - du[kDofsPerNode * ec.n2 + b]);
            }
            react[kDofsPerNode * ec.n1 + a] += f;
            react[kDofsPerNode * ec.n2 + a] -= f;
          }
        }
        for (std::size_t d = 0; d < n_full; ++d) react[d] -= df[k][d];
      }
      for (std::size_t i = 0; i < m; ++i) {
        const CompiledTarget& t = pb.compiled[i];
        switch (t.kind) {
          case ObservableKind::Displacement: sens[i][k] = du[t.slot]; break;
          case ObservableKind::Reaction: sens[i][k] = react[t.slot]; break;
          case ObservableKind::BarForce:
            sens[i][k] = bar_ends(t.slot).local_forces[static_cast<int>(t.component)];
            break;
          case ObservableKind::CableTension: {
            const cables::EvaluatedCable& ec = (*cables)[t.slot];
            const welv_cable::CableEndForces& p = ec.forces.planar;
            const auto proj = welv_cable::projection(p.h, p.v1, p.l0, p.ea, p.w);
            const double det = proj.f_hh * proj.f_vv - proj.f_hv * proj.f_hv;
            const double dlx =
                (du[kDofsPerNode * ec.n2] - du[kDofsPerNode * ec.n1]) * ec.forces.e_h[0] +
                (du[kDofsPerNode * ec.n2 + 1] - du[kDofsPerNode * ec.n1 + 1]) * ec.forces.e_h[1];
            const double dlz = du[kDofsPerNode * ec.n2 + 2] - du[kDofsPerNode * ec.n1 + 2];
            double dh = (proj.f_vv * dlx - proj.f_hv * dlz) / det;
            const Resolved& r = pb.resolved[k];
            if (!r.is_case && r.position == t.slot) dh += p.d_dl0().first;
            sens[i][k] = dh;
            break;
          }
        }
      }
    }
    return sens;
  }
};

}  // namespace

std::expected<ReglageResults, ReglageError> solve_cable_path(
    const welv_model::ValidatedModel& validated, const Problem& pb) {
  const welv_model::Model& model = validated.model;
  // 1. The base case: the one load case that is not a template.
  std::vector<bool> is_template(model.load_cases.size(), false);
  for (const Resolved& r : pb.resolved) {
    if (r.is_case) is_template[r.position] = true;
  }
  std::size_t remaining = 0;
  std::optional<std::size_t> base;
  for (std::size_t c = 0; c < model.load_cases.size(); ++c) {
    if (is_template[c]) continue;
    ++remaining;
    base = c;
  }
  if (remaining >= 2) return fail(E::CablePathCases{remaining});

  // 2. The frame data, assembled once on the given model.
  auto structure = welv_assembly::build_structure(validated);
  if (!structure) return assembly_fail(std::move(structure.error()));
  auto k_frame = welv_assembly::linear_stiffness(*structure);
  if (!k_frame) return assembly_fail(std::move(k_frame.error()));

  CableOps ops(pb, validated, *structure);
  ops.k_frame = std::move(*k_frame);
  ops.anchors = cables::cable_anchors(model.cable_elements, validated.index.nodes);
  // 3. Node coordinates and the unit load vectors of the template cases.
  ops.coords.reserve(model.nodes.size());
  for (const welv_model::Node& nd : model.nodes) ops.coords.push_back(nd.pos);
  ops.unit.resize(pb.resolved.size());
  for (std::size_t k = 0; k < pb.resolved.size(); ++k) {
    const Resolved& r = pb.resolved[k];
    if (!r.is_case) continue;
    auto loads = welv_assembly::assemble_loads(model.load_cases[r.position], validated.index,
                                               structure->bars, structure->dofs,
                                               structure->rotations, structure->rotated_nodes);
    if (!loads) return assembly_fail(std::move(loads.error()));
    ops.unit[k] = std::move(*loads);
  }
  for (const CompiledTarget& t : pb.compiled) {
    if (t.kind == ObservableKind::Reaction) ops.need_reactions = true;
  }
  // 4. The working and linearisation models: one case holding the base loads.
  welv_model::LoadCase single;
  single.id = 1;
  if (base) {
    ops.base_loads = model.load_cases[*base].loads;
    single.id = model.load_cases[*base].id;
  }
  ops.work = model.clone_without_cases();
  ops.work.load_cases.push_back(single);
  ops.lin = ops.work;
  // 5. The passes, from the measurement at zero.
  return run_outer_loop(pb, ops);
}

}  // namespace welv_analysis::reglage
