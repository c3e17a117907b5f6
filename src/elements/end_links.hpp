// The rigid links of a bar's end offsets: the one place where the motions of a bar's two ends are
// had from its nodes' motions, and the forces at its ends carried back to its nodes.
//
// A link is rigid and weighs nothing. A node that moves by u and turns by theta carries the bar
// end at e from it (e the offset, global components) to
//   u_end = u + theta x e,   theta_end = theta,
// that is u_end = T u_node (exc_transform, elements/frame.hpp); by virtual work a force F and a
// moment M at the end reach the node as F and M + e x F, T^T f. Everything the segment between
// the ends owns reaches the nodes this way: its stiffness, consistent mass and geometric stiffness
// as T^T K T (through_links), its end forces as T^T f (to_nodes), and the deformation its
// stiffness sees is that of its ends (bar_deformation). What the links add of their own (the
// geometric stiffness of a link under the force it carries) is the geometric stiffness's
// (elements/geometric.cpp).
#pragma once

#include <optional>

#include "elements/types.hpp"
#include "model/geometry.hpp"

namespace welv_elements {

// A model's point or offset as a vector of the element kernels.
[[nodiscard]] inline Vec3d to_vec3d(const welv_model::Vec3& v) { return {v.x, v.y, v.z}; }

// The rigid end offsets of a bar: global vectors from each node to its bar end, absent where an
// end has none. The 12x12 transform is rebuilt where it is used: stored, it would add a kilobyte
// to every element.
struct EndOffsets {
  std::optional<welv_model::Vec3> origin;
  std::optional<welv_model::Vec3> extremity;

  // u_end = T u_node (exc_transform), global components.
  [[nodiscard]] Mat12 transform() const;
};

// T u: the twelve motions of a bar's ends (global axes) from those of its nodes; u itself
// without links.
[[nodiscard]] Vec12 end_motions(const std::optional<EndOffsets>& links, const Vec12& u);

// T^T f: the twelve forces at a bar's ends (global axes) carried to its nodes, a moment gaining
// e x F; f itself without links.
[[nodiscard]] Vec12 to_nodes(const std::optional<EndOffsets>& links, const Vec12& f);

// T^T K T: a matrix on a bar's ends (global axes) carried to its nodes.
[[nodiscard]] Mat12 through_links(const EndOffsets& links, const Mat12& k);

// The deformation of a bar whose nodes, `chord` = p2 - p1 apart, move by u (their twelve
// displacements, global axes): the motion of its second end less the rigid motion of its first
// end carried there, the first end's rotation w1 being its node's. With the ends at p1 + e1 and
// p2 + e2, the first end's rigid motion moves the second end by
//   u1 + w1 x e1 + w1 x (chord + e2 - e1) = u1 + w1 x (chord + e2),
// so that the second end, at u2 + w2 x e2, is moved relative to it by
//   dt = u2 - u1 - w1 x chord + (w2 - w1) x e2,   dr = w2 - w1:
// the origin's offset drops out. A stiffness annihilates rigid motions: K T u = K [0; d] with
// d = (dt, dr) at the second end, and d is found from differences of nearby values, so that a
// bar that moves almost rigidly (a fine mesh of a long member) keeps the digits of its
// deformation.
struct BarDeformation {
  Vec3d w1;  // the first end's rotation
  Vec3d dt;  // the second end's translation relative to the first end's rigid motion
  Vec3d dr;  // the second end's rotation relative to the first's
};
[[nodiscard]] BarDeformation bar_deformation(const std::optional<EndOffsets>& links,
                                             const welv_model::Vec3& chord, const Vec12& u);

}  // namespace welv_elements
