/*
 * Turns the forces of a state into the stiffness they add to or take from each bar, and sums these
 * blocks over the free equations. Each block comes either from the linear beam formula or, for a
 * loaded bar with released ends, from condensing its whole operator. Condensation removes unknowns
 * from the assembled matrix, so their negative pivots are counted separately.
 */
#include "assembly/geometric.hpp"

#include <algorithm>

#include "assembly/bar_sum.hpp"
#include "assembly/node_frames.hpp"
#include "common/parallel.hpp"
#include "elements/geometric.hpp"
#include "elements/released_ends.hpp"

namespace welv_assembly {

using welv_elements::Mat12;

Mat12 bar_geometric(const BarKinematics& bar, const welv_elements::GeometricForces& g,
                    std::span<const NodeRotation> rotations) {
  // A released bar without force takes the linear path below. Otherwise, in scalar terms, a
  // k_global of 10 and a tangent of 7 return 3, so that subtracting the result from k_global gives
  // back 7.
  if (bar.beam.released && welv_elements::carries_force(g)) {
    // The elastic block less the tangent's: the released rotations condensed from the whole
    // operator under g, which is not linear in g.
    return bar.k_global - released_block(bar, g, rotations).k;
  }
  return apply_nodal_rot(welv_elements::beam_geometric(bar.beam, -g), rotations, bar.n1_pos,
                         bar.n2_pos);
}

// Only the matrix is turned into the node frames; the pivot count and the singular flag pass
// through as released_tangent found them.
ReleasedBlock released_block(const BarKinematics& bar, const welv_elements::GeometricForces& g,
                            std::span<const NodeRotation> rotations) {
  const welv_elements::ReleasedTangent t = welv_elements::released_tangent(bar.beam, g);
  return {apply_nodal_rot(t.k, rotations, bar.n1_pos, bar.n2_pos), t.negative, t.singular};
}

std::size_t released_negative_pivots(std::span<const BarKinematics> bars,
                                     std::span<const welv_elements::GeometricForces> field) {
  std::size_t negative = 0;
  for (const BarKinematics& b : bars) {
    // Bars beyond the end of the field count as unloaded here, whereas assemble_geometric needs an
    // entry for every bar_pos.
    if (!b.beam.released || b.bar_pos >= field.size() ||
        !welv_elements::carries_force(field[b.bar_pos])) {
      continue;
    }
    const welv_elements::ReleasedTangent t =
        welv_elements::released_tangent(b.beam, field[b.bar_pos]);
    // A block with one negative pivot that is also singular adds 2.
    negative += t.negative + (t.singular ? 1 : 0);
  }
  return negative;
}

std::expected<welv_solver::CscMatrix, AssemblyError> assemble_geometric(
    std::span<const BarKinematics> bars, const DofMap& dofs,
    std::span<const welv_elements::GeometricForces> field,
    std::span<const NodeRotation> rotations) {
  // The blocks are stored by index in bars, while the forces are looked up by bar_pos; the two
  // differ when bars is a subset.
  const std::vector<Mat12> kg = welv_common::parallel_map(
      bars.size(),
      [&](std::size_t i) { return bar_geometric(bars[i], field[bars[i].bar_pos], rotations); },
      64);
  return sum_bar_matrices(
      bars, dofs, [&](std::size_t i) -> const Mat12& { return kg[i]; }, {});
}

bool carries_force(std::span<const welv_elements::GeometricForces> field) {
  return std::ranges::any_of(field, [](const welv_elements::GeometricForces& g) {
    return welv_elements::carries_force(g);
  });
}

}  // namespace welv_assembly
