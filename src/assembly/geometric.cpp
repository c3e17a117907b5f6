#include "assembly/geometric.hpp"

#include "assembly/bar_sum.hpp"
#include "assembly/node_frames.hpp"
#include "common/parallel.hpp"
#include "elements/geometric.hpp"

namespace welv_assembly {

using welv_elements::Mat12;

Mat12 bar_geometric(const BarKinematics& bar, double n, std::span<const NodeRotation> rotations) {
  return apply_nodal_rot(welv_elements::beam_geometric(bar.beam, -n), rotations, bar.n1_pos,
                         bar.n2_pos);
}

std::expected<welv_solver::CscMatrix, AssemblyError> assemble_geometric(
    std::span<const BarKinematics> bars, const DofMap& dofs, std::span<const double> axial,
    std::span<const NodeRotation> rotations) {
  const std::vector<Mat12> kg = welv_common::parallel_map(
      bars.size(), [&](std::size_t i) { return bar_geometric(bars[i], axial[bars[i].bar_pos], rotations); },
      64);
  return sum_bar_matrices(
      bars, dofs, [&](std::size_t i) -> const Mat12& { return kg[i]; }, {});
}

}  // namespace welv_assembly
