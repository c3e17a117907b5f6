// Consistent geometric (beam-column) stiffness of a bar, in local axes, and the end forces it
// gives a motion of the bar's nodes.
#pragma once

#include "elements/types.hpp"
#include "model/geometry.hpp"

namespace welv_elements {

struct Beam;

// Adds the geometric block of one bending plane for an axial force that runs linearly from n1 at
// the origin end to n2 at the extremity (linear in them; positive forces give positive diagonal
// terms); sign is the plane sign (+1 x-y, -1 x-z). With n1 = n2 = n it is the classical block of
// a constant force.
void add_geometric_block(Mat12& k, PlaneDofs dofs, double n1, double n2, double length,
                         double sign);

// Local 12x12 geometric stiffness of an axial force running linearly from n1 (origin) to n2
// (extremity): the blocks of both bending planes, no axial or torsional terms.
[[nodiscard]] Mat12 geometric_stiffness(double n1, double n2, double length);

// The forces a bar's geometric stiffness takes, tension positive: the axial force of the
// segment between its ends at each of them (it varies along a bar that carries an axial span
// load, its own weight on a column for one, and is taken as running linearly between them), and
// the force each link of its offsets carries along itself (0 at an end without a link, and both
// 0 for a bar without offsets). The geometric stiffness is linear in them: a field scaled by s
// gives s times its geometric stiffness.
struct GeometricForces {
  double axial_origin = 0.0;
  double axial_extremity = 0.0;
  double origin_link = 0.0;
  double extremity_link = 0.0;
};

// Whether any of the forces is other than 0 (a NaN is).
[[nodiscard]] bool carries_force(const GeometricForces& g);
// The forces of two states together, and the forces reversed.
[[nodiscard]] GeometricForces operator+(const GeometricForces& a, const GeometricForces& b);
[[nodiscard]] GeometricForces operator-(const GeometricForces& g);
// The forces scaled by s: a field s times as large.
[[nodiscard]] GeometricForces operator*(double s, const GeometricForces& g);

// The forces of `beam` in a state where the nodes apply on its ends the local end forces
// `end_forces` (BarForces::f_local: origin N, Ty, Tz, Mx, My, Mz, then the extremity's): the
// axial force at the origin, -end_forces[0], and at the extremity, end_forces[6] (they differ by
// the axial span loads the bar carries, so that a bar drawn either way gets the same forces), and
// at each end with a link the force the link carries along itself. The whole force at the end
// goes through the link, the bar's shear as much as its axial force: a link across its bar (a
// deck above its bearing line) carries the bar's end shear along itself. Of that force F (global
// axes, the nodes' on the bar) the link takes as its axial force the part along it, -F.e / |e|
// with e the offset from the node to the end (tension positive: the bar pulling its end away from
// the node stretches the link), as the very stiff bar the link stands for would under its own
// standard geometric stiffness. In second order the end forces are the whole ones, the segment's
// geometric end forces (segment_geometric_end_forces) included, as the stiff bar's would be.
[[nodiscard]] GeometricForces geometric_forces(const Beam& beam, const Vec12& end_forces);

// The segment's geometric stiffness in local axes at its ends: geometric_stiffness of its axial
// forces at both ends, through the condensation of its released ends (the motion a release
// leaves its end, not the node's: release_transform, stiffness.hpp), as its elastic stiffness.
[[nodiscard]] Mat12 segment_geometric(const Beam& beam, const GeometricForces& g);

// The geometric stiffness of `beam` under the forces g in global axes at its nodes: the
// segment's between its ends (segment_geometric turned to global axes) carried through the links
// of its offsets (T^T K_G T, end_links.hpp), plus the links' own (geometric.cpp derives them): a
// link carries the force at the bar's end over its length, and as it turns it moves that force's
// point of application. Positive forces give positive diagonal terms; the tangent is
// K + beam_geometric(g).
[[nodiscard]] Mat12 beam_geometric(const Beam& beam, const GeometricForces& g);

// The end forces (local axes, at the bar's ends) of the segment's geometric stiffness under g
// when the beam's nodes, `chord` = p2 - p1 apart, move by u (their twelve displacements, global
// axes): the product segment_geometric(g) T u, found from the motion of the bar's ends split into
// the rigid rotation w1 of the first end and the deformation d (bar_deformation, end_links.hpp).
// The geometric stiffness annihilates a rigid translation exactly, so that part is left out; a
// rigid rotation it does not: the bar's axial force turns with the bar (under a constant force n
// its end forces gain n (w x e) at the second end and -n (w x e) at the first, e the bar's unit
// axis, with no end moments; under a varying one the axial span load, turned, adds its own). On a
// bar that moves almost rigidly the product with u would sum terms of the size n |u| / L that
// cancel; these forces carry a rounding of eps against n |w| and the deformation's forces.
[[nodiscard]] Vec12 segment_geometric_end_forces(const Beam& beam, const GeometricForces& g,
                                                 const welv_model::Vec3& chord, const Vec12& u);

// The same forces for the segment before its releases: geometric_stiffness of g times the motion
// of its ends carried from the nodes, as if its ends had no release (a beam with released ends
// whose released rotations are unknowns of their own: released_ends.hpp).
[[nodiscard]] Vec12 unreleased_geometric_end_forces(const Beam& beam, const GeometricForces& g,
                                                    const welv_model::Vec3& chord,
                                                    const Vec12& u);

// The geometric stiffness of a rigid link of offset `offset` (global, from its node to the bar's
// end) that carries the force f along itself (tension positive), on its node's rotation (global
// axes): f |e| (I - e e^T / |e|^2) (geometric.cpp derives it).
[[nodiscard]] Mat3 link_geometric(double f, const welv_model::Vec3& offset);

// The end forces (global axes, at the nodes) of beam_geometric(beam, g) when the beam's nodes,
// `chord` = p2 - p1 apart, move by u: the same forces as the matrix product, found without it:
// the segment's (segment_geometric_end_forces) reach the nodes through the links, and the links
// add theirs.
[[nodiscard]] Vec12 geometric_forces_of_motion(const Beam& beam, const GeometricForces& g,
                                               const welv_model::Vec3& chord, const Vec12& u);

}  // namespace welv_elements
