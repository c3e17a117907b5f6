// A cable's tangent as the 12x12 two-node matrix of the element kernels (implemented with the
// cable state, cable_state.cpp): kept apart from cable_state.hpp so that the units that only
// pass cable states along do not bring in the matrix types.
#pragma once

#include <span>

#include "analysis/cables/cable_state.hpp"
#include "assembly/dof_map.hpp"
#include "elements/types.hpp"

namespace welv_analysis::cables {

// The tangent of the cable's resisting forces as a 12x12 two-node matrix (zero except the
// translation blocks [[K, -K], [-K, K]], K = k_node) expressed in its anchors' DOF frames.
[[nodiscard]] welv_elements::Mat12 cable_tangent_block(const EvaluatedCable& cable,
                                                       std::span<const NodeRotation> rotations);

}  // namespace welv_analysis::cables
