#include "assembly/element_residual.hpp"

#include <vector>

#include "assembly/kinematics.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/structure.hpp"
#include "common/two_term.hpp"
#include "elements/beam.hpp"
#include "elements/geometric.hpp"
#include "elements/released_ends.hpp"
#include "model/bar.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/validated.hpp"

namespace welv_assembly {

namespace {

using welv_common::TwoTerm;

// Subtracts a node's six forces (global axes) from the sums of its free equations, turned to its
// support frame first.
void subtract_node_forces(const Structure& s, std::size_t pos, const NodeValues& f,
                          std::span<TwoTerm> sum) {
  const NodeValues v = to_node_frame(transform_at(s.rotations, pos), f);
  for (std::size_t c = 0; c < kDofsPerNode; ++c) {
    const auto& e = s.dofs.eq[pos * kDofsPerNode + c];
    if (e) sum[*e].add(-v[static_cast<Eigen::Index>(c)]);
  }
}

// The end forces of one bar (beam_forces_of_motion, global axes at its nodes) subtracted from
// the sums; with its geometric forces under the forces g when they carry any (a NaN force is
// applied, and shows).
void subtract_bar_forces(const Structure& s, const welv_model::Model& model,
                         const BarKinematics& b, std::span<const double> u,
                         const welv_elements::GeometricForces& g,
                         const welv_elements::BeamLoads* loads, std::span<TwoTerm> sum) {
  welv_elements::Vec12 ue;
  ue << scatter_node(s.dofs, transform_at(s.rotations, b.n1_pos), b.n1_pos, u, {}),
      scatter_node(s.dofs, transform_at(s.rotations, b.n2_pos), b.n2_pos, u, {});
  const welv_model::Vec3 chord = bar_chord(model, b);
  if (b.beam.released && welv_elements::carries_force(g)) {
    // The released rotations follow the whole operator and the span loads: the bar's end forces
    // A d - q, and the loads' share of f, condensed as the static equations condense them, taken
    // back out (it is replaced by A d - q).
    const welv_elements::Vec12 q =
        loads ? loads->fixed_end_unreleased : welv_elements::Vec12::Zero();
    welv_elements::Vec12 fr =
        welv_elements::released_motion(b.beam, g, chord, ue, q).node_forces;
    if (loads) fr += welv_elements::forces_at_nodes(b.beam, loads->fixed_end);
    subtract_node_forces(s, b.n1_pos, fr.segment<6>(0), sum);
    subtract_node_forces(s, b.n2_pos, fr.segment<6>(6), sum);
    return;
  }
  const welv_elements::Vec12 f =
      welv_elements::beam_forces_of_motion(b.beam, model.bars[b.bar_pos], chord, ue);
  subtract_node_forces(s, b.n1_pos, f.segment<6>(0), sum);
  subtract_node_forces(s, b.n2_pos, f.segment<6>(6), sum);
  if (welv_elements::carries_force(g)) {
    // The tangent is K - KG with KG of the forces -g (assembly/geometric.hpp): its bar forces
    // are those of the geometric stiffness under +g.
    const welv_elements::Vec12 fg = welv_elements::geometric_forces_of_motion(b.beam, g, chord, ue);
    subtract_node_forces(s, b.n1_pos, fg.segment<6>(0), sum);
    subtract_node_forces(s, b.n2_pos, fg.segment<6>(6), sum);
  }
}

}  // namespace

void element_residual(const Structure& s, const welv_model::ValidatedModel& model,
                      std::span<const double> u, std::span<const double> f, std::span<double> r,
                      std::span<const welv_elements::GeometricForces> field,
                      std::span<const BarLoad> bar_loads) {
  element_residual(s, model.model, u, f, r, field, bar_loads);
}

void element_residual(const Structure& s, const welv_model::Model& model,
                      std::span<const double> u, std::span<const double> f, std::span<double> r,
                      std::span<const welv_elements::GeometricForces> field,
                      std::span<const BarLoad> bar_loads) {
  const std::size_t n = s.dofs.n_free;
  std::vector<TwoTerm> sum(n);
  for (std::size_t i = 0; i < n; ++i) sum[i].add(i < f.size() ? f[i] : 0.0);
  for (const BarKinematics& b : s.bars) {
    const welv_elements::GeometricForces g =
        b.bar_pos < field.size() ? field[b.bar_pos] : welv_elements::GeometricForces{};
    subtract_bar_forces(s, model, b, u, g, welv_assembly::loads_of(bar_loads, b.bar_pos), sum);
  }
  for (const SpringTerm& t : s.springs) {
    if (t.row >= s.dofs.eq.size() || t.col >= s.dofs.eq.size()) continue;
    const auto& er = s.dofs.eq[t.row];
    const auto& ec = s.dofs.eq[t.col];
    if (er && ec) sum[*er].add_product(-t.k, u[*ec]);
  }
  for (std::size_t i = 0; i < n; ++i) r[i] = sum[i].value();
}

}  // namespace welv_assembly
