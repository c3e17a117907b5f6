// Consistent geometric (beam-column) stiffness of a bar, in local axes.
#pragma once

#include "elements/types.hpp"

namespace welv_elements {

// Adds the geometric block of one bending plane for axial force n (linear in n; positive n gives
// positive diagonal terms); sign is the plane sign (+1 x-y, -1 x-z).
void add_geometric_block(Mat12& k, PlaneDofs dofs, double n, double length, double sign);

// Local 12x12 geometric stiffness: the blocks of both bending planes, no axial or torsional terms.
[[nodiscard]] Mat12 geometric_stiffness(double n, double length);

}  // namespace welv_elements
