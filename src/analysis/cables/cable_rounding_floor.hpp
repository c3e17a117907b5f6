// The residual that rounding alone leaves in a frame coupled to cables: the floor under the
// residual tests of cable statics and of the staged cable increments.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "analysis/cables/cable_state.hpp"

namespace welv_model {
struct Vec3;
}  // namespace welv_model

namespace welv_analysis {
struct StaticPipeline;
}  // namespace welv_analysis

namespace welv_analysis::cables {

// The rounding floor of a residual over the largest rounding of the forces at one DOF: the
// estimate counts each product once, and a residual sums several.
inline constexpr double kFloorFactor = 4.0;

// The frame's forces K u are good to one rounding of every product K_ij u_j, `magnitude`
// holding |u_j| at each free equation. A cable's anchor forces follow from its anchors'
// positions, coordinates plus displacements (`anchor(node, c)` gives |displacement| of the
// node's translation c), each good to one rounding of its magnitude, and from its catenary
// solve, good to the chord mismatch it stopped at (its closure); the cable's tangent turns both
// into force. Returns the largest sum at a free DOF times its weight `force_scale` (per free
// equation: the residual's measure, base/dof_scale.hpp), the roundings counted
// kFloorFactor times; `frame` (free layout) and `blur` (full layout) are scratch, sized by the
// caller.
[[nodiscard]] double cable_rounding_floor(
    const StaticPipeline& p, std::span<const double> magnitude,
    const std::function<double(std::size_t node, std::size_t c)>& anchor,
    std::span<const EvaluatedCable> cables, std::span<const welv_model::Vec3> coords,
    std::span<const double> force_scale, std::vector<double>& frame, std::vector<double>& blur);

}  // namespace welv_analysis::cables
