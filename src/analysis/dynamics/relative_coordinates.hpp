// The pencils of modes and buckling taken in coordinates relative across very stiff bars.
//
// A bar far stiffer than the structure (a short stub drawn for a rigid link, a stiff strut)
// adds its stiffness to the diagonal of its nodes, where it dwarfs what the rest of the
// structure adds there: summed into one double, the rest keeps only the digits the stiff bar
// leaves it. A bar 1e8 times stiffer, 0.1 m long beside 8 m members, leaves the beam's stiffness
// at its node about two digits, and the frequencies and buckling multipliers of the assembled
// pencil came out up to 3e-3 above those of the rigid link the bar approaches, which no
// stiffness can exceed. The static solves refine against each bar's own deformation; a pencil is
// solved whole, and is taken instead in coordinates where no such sum is made.
//
// Bars at least kStiffBar times stiffer than the typical bar (stiffness_over_typical) join their
// nodes into clusters. One node of a cluster, its root, keeps its coordinates; every other
// node's are its motion less the root's rigid motion carried to it, u_v = R_v u_r + d_v (R_v
// carries the root's translation and rotation over the lever from the root to v, turned from the
// root's support frame where it has one). The cluster's bars then strain with the d's alone:
// their deformation is D_1 u_1 + D_2 u_2 (bar_deformation), whose part in u_r vanishes (a rigid
// motion strains nothing), and is taken as exactly zero, where the assembled matrix would have
// kept its rounding; their stiffness sits on the d's. Every other part of the structure is
// assembled in the structure's coordinates and carried over, K' = T^T K T, where none of it is
// summed with a stiff bar's. The change of coordinates is exact: the pencil keeps its
// eigenvalues, and its vectors come back as T x'. A node other than the root must be free of
// supports and frames (its locked DOFs the structure option's): a cluster with two nodes that a
// support or a frame keeps stays in the structure's coordinates. So does one whose every root
// would give mass to a DOF that has none (the rotation of a lumped mass beside another one,
// which the rigid motion carries into its neighbour's translation), which would no longer be
// condensed as a DOF without mass.
//
// A pencil that takes released bar ends as unknowns of their own (assembly/released.hpp) is taken
// over them too. A stiff bar with a released end does not hold the cluster rigid across it: the
// part beyond the release turns about it. Along a tree of the cluster's bars from its root, a
// bar released at the end towards the root carries its opening into every node beyond it, as the
// root's rigid motion is carried (the turn of that part about the hinge); a bar released at the
// end away from the root takes as the opening's coordinate its end's turn relative to its node's
// relative motion. The stiff bar then strains with coordinates of its own again, and the motion
// the release leaves is a coordinate where nothing stiff is summed.
#pragma once

#include <cstddef>
#include <vector>

#include <Eigen/Core>

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_assembly {
struct Structure;
struct ReleasedUnknowns;
}  // namespace welv_assembly

namespace welv_analysis::dynamics {

// At least this many times stiffer than the typical bar, a bar's stiffness would hold the digits
// of the structure beside it below about eps times this (2e-13).
inline constexpr double kStiffBar = 1e3;

// One node of a cluster taken relative to its root: over its free equations `node` and the
// root's `root` (the structure's numbering), x[node] = x'[node] + r x'[root] carries the new
// coordinates back to the structure's. The same form carries a hinge's opening into a node beyond
// it (`root` the opening's unknowns), and the opening of a release away from the root back to
// the turn of its end (`node` the opening's unknowns, `root` its node's rotations).
struct RelativeNode {
  std::vector<Eigen::Index> node;
  std::vector<Eigen::Index> root;
  Eigen::MatrixXd r;  // node x root
};

// The nodes taken relative to their roots, and the stiff bars whose stiffness is taken on them
// (positions in the structure's bars). Empty: the structure's own coordinates.
struct RelativeCoordinates {
  std::vector<RelativeNode> nodes;
  std::vector<std::size_t> bars;
  // The released ends of cluster bars whose opening is carried into the nodes beyond them: the
  // bar (a position in the structure's bars), its unknowns at that end, the nodes beyond
  // (ascending positions).
  struct Hinge {
    std::size_t bar = 0;
    std::vector<Eigen::Index> unknowns;
    Eigen::Matrix3Xd axes;          // of the unknowns, unit vectors in global axes
    Eigen::Vector3d point;          // the end they turn about
    std::vector<std::size_t> beyond;
  };
  std::vector<Hinge> hinges;
  // The released ends away from their root whose opening is taken relative to their node: the
  // unknowns so taken.
  std::vector<Eigen::Index> turned;
  [[nodiscard]] bool empty() const { return nodes.empty(); }
};

// Per bar of the structure, whether it joins the clusters: at least kStiffBar times stiffer than
// the typical bar (stiffness_over_typical), and without a bed (a bed acts on the nodes' motions,
// not on the bar's deformation).
[[nodiscard]] std::vector<bool> stiff_bars(const welv_model::Model& model,
                                           const welv_assembly::Structure& s);

// With `mass` (the dense mass over the free equations), a cluster is kept in the structure's
// coordinates where every root would give mass to a DOF that has none.
// With `released` (not empty), the coordinates are over the free equations and the released
// unknowns (the pencil's order), the hinges of the stiff bars among them.
[[nodiscard]] RelativeCoordinates relative_coordinates(
    const welv_model::Model& model, const welv_assembly::Structure& s,
    const Eigen::MatrixXd* mass = nullptr,
    const welv_assembly::ReleasedUnknowns* released = nullptr);

// The structure's linear stiffness in the new coordinates, dense (n_free x n_free, both
// triangles; with `released`, over the released unknowns too, each released bar's stiffness
// before its releases): its bars but the clusters' and its springs assembled, carried over, and
// each cluster's bar added on the coordinates of its nodes.
[[nodiscard]] Eigen::MatrixXd relative_stiffness(
    const welv_model::Model& model, const welv_assembly::Structure& s,
    const RelativeCoordinates& rc, const welv_assembly::ReleasedUnknowns* released = nullptr);

// a := T^T a T: a matrix over the structure's free equations (mass, geometric stiffness, dense,
// both triangles) carried over to the new coordinates.
void carry_over(const RelativeCoordinates& rc, Eigen::MatrixXd& a);

// x := T x: a vector of the new coordinates taken back to the structure's equations.
void back_to_structure(const RelativeCoordinates& rc, std::vector<double>& x);

}  // namespace welv_analysis::dynamics
