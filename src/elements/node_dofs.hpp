// The DOFs of a node: dx, dy, dz, rx, ry, rz (components 0..5). A full DOF is node position x
// kDofsPerNode + component, nodes in model order; the local DOF k of a two-node element belongs to
// its origin end when k < kDofsPerNode and to its extremity otherwise.
#pragma once

#include <cstddef>

namespace welv_elements {

inline constexpr std::size_t kDofsPerNode = 6;

}  // namespace welv_elements
