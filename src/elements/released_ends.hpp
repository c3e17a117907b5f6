// A released bar end as a freedom of its own.
//
// A released end (a hinge at the bar's end about its local y or z, ReleaseOp) turns on its own:
// its rotation about the released axis is its node's plus the hinge's opening, the released
// unknown a. With the bar's ends moving by v as their nodes carry them (local axes), the bar's own
// ends move by v + E a, E the unit columns of the released DOFs.
//
// The linear static equations of a bar whose operator is its stiffness alone condense a away
// with that stiffness (condense_releases), which is exact for them. Where the bar's operator
// holds more - its bed, the geometric stiffness of its axial force, or a mass or a geometric
// stiffness that a pencil K - omega^2 M or K - lambda KG scales - the released rotation follows
// that whole operator, not the stiffness alone; a hinge drawn as a release then behaves as the
// same hinge drawn as a free node rotation, and a member of one bar pinned at both ends keeps its
// own buckling and vibration. An operator fixed for the solve (the tangent at given axial forces,
// stiffness and bed) is condensed over the released DOFs whole, bar by bar (released_tangent,
// released_motion); a pencil keeps the released rotations as unknowns of its own
// (augmented_block), since its operator changes with the multiplier.
#pragma once

#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "elements/beam.hpp"
#include "elements/geometric.hpp"
#include "elements/types.hpp"
#include "model/geometry.hpp"

namespace welv_elements {

// The DOFs a beam's releases condensed (those of its release_ops), in elimination order; empty
// without releases.
[[nodiscard]] std::vector<int> released_dofs(const Beam& beam);

// The whole local operator of a beam with released ends before its releases (ReleasedEnds must
// be set): its stiffness, its bed where it has one, and the geometric stiffness of the forces g
// (tension positive: the second-order tangent is K + G(g)).
[[nodiscard]] Mat12 whole_local(const Beam& beam, const GeometricForces& g);

// A local matrix of the beam's segment in global axes at its nodes: turned to global axes and
// carried through the links of its offsets.
[[nodiscard]] Mat12 at_nodes(const Beam& beam, const Mat12& local);

// The tangent block of a beam with released ends under the forces g, in global axes at its nodes:
// whole_local(g) condensed over the released DOFs, at the nodes, with its links' own geometric
// stiffness. `negative` counts the negative pivots of the condensation, the inertia of the
// released block (Sylvester's law: the inertia of the whole is that of the block plus that of
// its condensation); `singular` is set when a pivot is zero or not a number, where the released
// block, and so the whole, is not positive definite.
struct ReleasedTangent {
  Mat12 k = Mat12::Zero();
  std::size_t negative = 0;
  bool singular = false;
};
[[nodiscard]] ReleasedTangent released_tangent(const Beam& beam, const GeometricForces& g);

// A local operator X of a beam with released ends, on its nodes' twelve DOFs (global axes) and
// its r released unknowns: P^T X P with P = [T, E], T the motion of its ends (local) carried from
// its nodes. `nodes` is T^T X T (the operator as if the ends had no release), `coupling` T^T X E
// and `own` E^T X E. Condensing the unknowns from the stiffness block gives the bar's condensed
// stiffness; a pencil keeps them.
struct AugmentedBlock {
  Mat12 nodes = Mat12::Zero();
  Eigen::MatrixXd coupling;  // 12 x r
  Eigen::MatrixXd own;       // r x r
};
[[nodiscard]] AugmentedBlock augmented_block(const Beam& beam, const Mat12& local);

// Local forces at a beam's ends (4 blocks of 3) in global axes at its nodes: turned to global
// axes and carried through the links of its offsets.
[[nodiscard]] Vec12 forces_at_nodes(const Beam& beam, const Vec12& local);

// The motion of a beam with released ends whose nodes, `chord` = p2 - p1 apart, move by u (their
// twelve displacements, global axes), under the whole operator A = whole_local(g) and span loads
// whose fixed-end vector before the releases is q (local): its released rotations follow from
// E^T (A d - q) = 0 (a released end passes no moment), d = v + E a. `end_forces` are A d - q
// (local, 0 at the released DOFs), `node_forces` the same carried to the nodes (global axes)
// with the links' own geometric forces. A v is found from the bar's deformation (its stiffness
// and geometric stiffness meet the rigid motion as elements/geometric.hpp says), as
// beam_forces_of_motion finds the elastic forces, so that a bar that moves almost rigidly keeps
// the digits of its forces; a bed meets the motion itself.
struct ReleasedMotion {
  Vec12 end_motion = Vec12::Zero();  // d, local
  Vec12 end_forces = Vec12::Zero();  // A d - q, local
  Vec12 node_forces = Vec12::Zero();
};
[[nodiscard]] ReleasedMotion released_motion(const Beam& beam, const GeometricForces& g,
                                             const welv_model::Vec3& chord, const Vec12& u,
                                             const Vec12& q);

}  // namespace welv_elements
