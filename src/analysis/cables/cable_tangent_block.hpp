// A cable's tangent as the 12x12 two-node matrix of the element kernels, implemented with the
// cable state (cable_state.cpp): kept apart from cable_state.hpp so that the units that only
// pass cable states along do not bring in the matrix types, and naming the evaluated cable
// without including its header, which the state's source would include back.
#pragma once

#include <span>

#include "assembly/dof_map.hpp"
#include "elements/types.hpp"

namespace welv_analysis::cables {

// One cable solved at its anchors' current positions (cable_state.hpp).
struct EvaluatedCable;

// The tangent of the cable's resisting forces as a 12x12 two-node matrix (zero except the
// translation blocks [[K, -K], [-K, K]], K = k_node) expressed in its anchors' DOF frames.
[[nodiscard]] welv_elements::Mat12 cable_tangent_block(
    const EvaluatedCable& cable, std::span<const welv_assembly::NodeRotation> rotations);

}  // namespace welv_analysis::cables
