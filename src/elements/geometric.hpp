// Consistent geometric (beam-column) stiffness of a bar, in local axes, and the end forces it
// gives a motion of the bar's nodes.
#pragma once

#include "elements/types.hpp"
#include "model/geometry.hpp"

namespace welv_elements {

struct Beam;

// Adds the geometric block of one bending plane for axial force n (linear in n; positive n gives
// positive diagonal terms); sign is the plane sign (+1 x-y, -1 x-z).
void add_geometric_block(Mat12& k, PlaneDofs dofs, double n, double length, double sign);

// Local 12x12 geometric stiffness: the blocks of both bending planes, no axial or torsional terms.
[[nodiscard]] Mat12 geometric_stiffness(double n, double length);

// The geometric stiffness of `beam` under the axial force n (tension positive) in global axes at
// its nodes: the segment's between its ends (geometric_stiffness(n) turned to global axes)
// carried through the links of its offsets (T^T K_G T, end_links.hpp), plus the links' own
// (geometric.cpp derives them): a link carries the bar's axial force at its end over its length,
// and as it turns it moves that force's point of application. Positive n gives positive diagonal
// terms; the tangent is K + beam_geometric(n). Releases are not represented (the second-order
// drivers refuse them).
[[nodiscard]] Mat12 beam_geometric(const Beam& beam, double n);

// The end forces (global axes, at the nodes) of beam_geometric(beam, n) when the beam's nodes,
// `chord` = p2 - p1 apart, move by u (their twelve displacements, global axes): the same forces
// as the matrix product, found without it. The motion of the bar's ends is split into the rigid
// motion of the first end and the deformation d (bar_deformation, end_links.hpp). The geometric
// stiffness annihilates a rigid translation exactly; a rigid rotation w it does not: the bar's
// axial force turns with the bar, and its end forces gain n (w x e) at the second end and
// -n (w x e) at the first, e the bar's unit axis, with no end moments (geometric.cpp derives it
// from the blocks). The forces reach the nodes through the links, and the links add theirs.
// On a bar that moves almost rigidly, the product with u sums terms of the size n |u| / L that
// cancel; these forces carry a rounding of eps against n |w| and the deformation's forces.
[[nodiscard]] Vec12 geometric_forces_of_motion(const Beam& beam, double n,
                                               const welv_model::Vec3& chord, const Vec12& u);

}  // namespace welv_elements
