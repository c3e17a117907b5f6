// The rounding floor of a frame coupled to cables, shared by cable statics and the staged cable
// increments.
#include "analysis/cables/cable_rounding_floor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "analysis/cables/cable_tangent_block.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/structure.hpp"
#include "model/node.hpp"

namespace welv_analysis::cables {

using welv_assembly::kDofsPerNode;

double cable_rounding_floor(const StaticPipeline& p, std::span<const double> magnitude,
                            const std::function<double(std::size_t, std::size_t)>& anchor,
                            std::span<const EvaluatedCable> cables,
                            std::span<const welv_model::Vec3> coords,
                            std::span<const double> force_scale, std::vector<double>& frame,
                            std::vector<double>& blur) {
  constexpr double kEps = std::numeric_limits<double>::epsilon();
  const welv_assembly::DofMap& dofs = p.structure.dofs;
  const welv_solver::CscMatrix& k = p.k_free;
  std::fill(frame.begin(), frame.end(), 0.0);
  for (std::uint64_t j = 0; j < k.ncols; ++j) {
    const double uj = magnitude[j];
    const std::uint64_t begin = k.col_ptr[j];
    const std::uint64_t end = k.col_count ? begin + (*k.col_count)[j] : k.col_ptr[j + 1];
    for (std::uint64_t q = begin; q < end; ++q) frame[k.row_idx[q]] += std::fabs(k.values[q]) * uj;
  }
  std::fill(blur.begin(), blur.end(), 0.0);
  for (const EvaluatedCable& cable : cables) {
    // The anchors' positions, as large as their largest coordinate plus displacement.
    double position = 0.0;
    for (const std::size_t node : {cable.n1, cable.n2}) {
      const welv_model::Vec3& x = coords[node];
      for (std::size_t c = 0; c < 3; ++c) {
        const double coordinate = c == 0 ? x.x : c == 1 ? x.y : x.z;
        position = std::max(position, std::fabs(coordinate) + anchor(node, c));
      }
    }
    // The catenary solve stops within its tolerance: its forces are those of a chord up to its
    // closure away from the anchors' own, which the same tangent turns into force. The closure
    // is a measured mismatch, not an estimate of roundings, and is counted once.
    const double reach = kFloorFactor * kEps * position + cable.forces.planar.closure;
    const welv_elements::Mat12 block = cable_tangent_block(cable, p.structure.rotations);
    for (int r = 0; r < 12; ++r) {
      const std::size_t node = r < 6 ? cable.n1 : cable.n2;
      blur[node * kDofsPerNode + static_cast<std::size_t>(r % 6)] +=
          block.row(r).cwiseAbs().sum() * reach;
    }
  }
  double worst = 0.0;
  for (std::size_t d = 0; d < blur.size(); ++d) {
    if (const auto& e = dofs.eq[d]) {
      worst = std::max(worst, (kFloorFactor * kEps * frame[*e] + blur[d]) * force_scale[*e]);
    }
  }
  return worst;
}

}  // namespace welv_analysis::cables
