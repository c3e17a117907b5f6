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
// Bars at least kStiffBar times stiffer than the structure's body join their nodes into clusters
// (stiffness_over_typical: the body of a mode is its typical bar, or, where the bars' stiffnesses
// jump by kStiffContrast or more below it, the stiffest bar under the highest such jump; so that
// stiff bars as many as the others, which take the median to themselves, still stand out). The
// jump is the highest one, not the lowest: a cluster holding bars far apart in stiffness would
// sum the softer ones' stiffness with the stiffer ones' on the same coordinates, the deformations
// of both. The coordinates tell two classes of stiffness apart, the stiff bars and the rest, not
// three. One node of a
// cluster, its root, keeps its coordinates; every other node's are its motion less the root's
// rigid motion carried to it, u_v = R_v u_r + d_v (R_v carries the root's translation and
// rotation over the lever from the root to v, turned from the root's support frame where it has
// one). The cluster's bars then strain with the d's alone: their deformation is D_1 u_1 + D_2 u_2
// (bar_deformation), whose part in u_r vanishes (a rigid motion strains nothing), and is taken as
// exactly zero, where the assembled matrix would have kept its rounding; their stiffness sits on
// the d's. Every other part of the structure is assembled in the structure's coordinates and
// carried over, K' = T^T K T, where none of it is summed with a stiff bar's. The change of
// coordinates is exact: the pencil keeps its eigenvalues, and its vectors come back as T x'. A
// node other than the root must be free of supports and frames (its locked DOFs the structure
// option's): a cluster with two nodes that a support or a frame keeps stays in the structure's
// coordinates.
//
// The modal pencil condenses the DOFs without mass by the exact zero pattern of M, which the new
// coordinates must keep: a root whose DOF without mass its rigid motion carries into a DOF of
// another node that has mass (the rotation of a lumped mass beside another one, a massless
// bearing under a deck) would give that DOF mass. Where the node a support keeps is such a root,
// a node of the cluster whose every DOF carries mass, the pivot, holds the rigid motion instead:
// its coordinates are its motion carried back to the kept node, w = R_kv u_v (the kept node's six
// values, in its frame), and the kept node's own are its motion less w's part on its free DOFs,
// d_k = u_k - w_f; the other nodes are taken relative to w. Then w's part on the kept node's free
// DOFs is the cluster's rigid motion, which strains no bar, and its part on the kept node's
// locked DOFs (which the support holds at zero) strains the cluster's bars as d's do; the kept
// node's DOFs without mass stay coordinates of their own, without mass. A cluster where neither
// serves (every root would give mass to a DOF without mass, and no node carries mass in every
// DOF) stays in the structure's coordinates.
//
// Where a cluster of the bars stiff against the body cannot be taken so (two nodes that supports
// keep in it: the whole of a structure held at several places above a jump down to a bar far
// softer than the rest), the clusters of its bars stiff against the typical bar are taken instead.
// A stiff bar whose cluster stays in the structure's coordinates is told of: beside it the pencil
// keeps only the digits its stiffness leaves the rest (note_untaken).
//
// A pencil that takes released bar ends as unknowns of their own (assembly/released.hpp) is taken
// over them too. A stiff bar with a released end does not hold the cluster rigid across it: the
// part beyond the release turns about it. Along a tree of the cluster's bars from the node whose
// motion the rigid motion is (its root, or the kept node of a pivot's cluster, so that no hinge
// moves a node a support holds), a bar released at the end towards that node carries its opening
// into every node beyond it, as the rigid motion is carried (the turn of that part about the
// hinge, the pivot's too where it lies beyond); a bar released at the end away from it takes as
// the opening's coordinate its end's turn relative to its node's relative motion. The stiff bar
// then strains with coordinates of its own again, and the motion the release leaves is a
// coordinate where nothing stiff is summed. At the pivot, whose coordinates are the rigid motion,
// the opening stays the end's own unknown, and so does one whose hinge or turn would give mass
// to a coordinate without: the change of coordinates stays exact either way.
#pragma once

#include <cstddef>
#include <optional>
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

// At least this many times stiffer than the body, a bar's stiffness would hold the digits of the
// structure beside it below about eps times this (2e-13).
inline constexpr double kStiffBar = 1e3;
// A jump of the bars' stiffnesses by this much or more sets the body of a mode below it where the
// typical bar lies above: below it, stiff bars summed with the others leave them all but a few
// eps times this of their stiffness, some 1e-9 of a mode's frequency.
inline constexpr double kStiffContrast = 1e6;

// The root of a cluster: its free equations (`pos` its node position) hold the cluster's rigid
// motion. Turned (the pivot of a cluster whose kept node has DOFs without mass), they hold w, the
// kept node's six values, and x[root] = turn x'[root]; `rigid` tells, per equation, whether it is
// part of the rigid motion (every equation of an unturned root; a free DOF of the kept node for a
// turned one) rather than a locked DOF of the kept node.
struct ClusterRoot {
  std::size_t pos = 0;
  std::vector<Eigen::Index> eqs;
  Eigen::MatrixXd turn;  // empty: none
  std::vector<bool> rigid;
};

// One node of a cluster taken relative to its root (`root`, a position in the roots): over its
// free equations `node` and the root's, x[node] = x'[node] + r y[root] carries the new
// coordinates back to the structure's, y[root] = turn x'[root] (x'[root] unturned).
struct RelativeNode {
  std::size_t pos = 0;
  std::size_t root = 0;
  std::vector<Eigen::Index> node;
  Eigen::MatrixXd r;  // node x root
};

// Of the stiff bars whose cluster stays in the structure's coordinates, the stiffest against the
// body (its position in the structure's bars), and why its cluster stays.
struct UntakenBar {
  std::size_t bar = 0;
  double ratio = 0.0;
  bool two_kept = false;  // two nodes of its cluster kept by supports or frames; else its mass
};

// One term of a released end's coordinates: over the pencil's unknowns `node` and `from`,
// x[node] += r x[from]. A hinge's opening carried into a node beyond it (`from` the opening's
// unknowns), or the opening of a release away from the rigid motion taken relative to its node's
// rotation (`node` the opening's unknowns, `from` the node's rotations, read in the new
// coordinates).
struct OpeningTerm {
  std::vector<Eigen::Index> node;
  std::vector<Eigen::Index> from;
  Eigen::MatrixXd r;  // node x from
};

// The roots, the nodes taken relative to them, and the stiff bars whose stiffness is taken on
// them (positions in the structure's bars). Empty: the structure's own coordinates. With the
// released unknowns, T = (I + the hinges' terms) (I + the nodes' carries) (the roots' turns)
// (I + the turned openings' terms): x = T x' takes the turned openings first, then the roots'
// turns, the nodes' carries, and the hinges' turns of the parts beyond them last.
struct RelativeCoordinates {
  std::vector<ClusterRoot> roots;
  std::vector<RelativeNode> nodes;
  std::vector<std::size_t> bars;
  std::optional<UntakenBar> untaken;
  // The released ends of cluster bars whose opening is carried into the nodes beyond them: the
  // bar (a position in the structure's bars), its unknowns at that end, the nodes beyond
  // (ascending positions), and the terms that carry it there.
  struct Hinge {
    std::size_t bar = 0;
    std::vector<Eigen::Index> unknowns;
    Eigen::Matrix3Xd axes;          // of the unknowns, unit vectors in global axes
    Eigen::Vector3d point;          // the end they turn about
    std::vector<std::size_t> beyond;
  };
  std::vector<Hinge> hinges;
  std::vector<OpeningTerm> hinge_terms;
  // The released ends away from the rigid motion whose opening is taken relative to their node:
  // the unknowns so taken, and their terms.
  std::vector<Eigen::Index> turned;
  std::vector<OpeningTerm> turned_terms;
  [[nodiscard]] bool empty() const { return nodes.empty() && roots.empty(); }
};

// Per bar of the structure, whether it may join the clusters: at least kStiffBar times stiffer
// than the body (stiffness_over_typical), and without a bed (a bed acts on the nodes' motions,
// not on the bar's deformation).
[[nodiscard]] std::vector<bool> stiff_bars(const welv_model::Model& model,
                                           const welv_assembly::Structure& s);

// With `mass` (the dense mass over the pencil's unknowns), the coordinates keep its split into
// the DOFs with mass and those without (above). With `released` (not empty), the coordinates are
// over the free equations and the released unknowns (the pencil's order), the hinges of the stiff
// bars among them.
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

// a := T^T a T: a matrix over the pencil's unknowns (mass, geometric stiffness, dense, both
// triangles) carried over to the new coordinates.
void carry_over(const RelativeCoordinates& rc, Eigen::MatrixXd& a);

// x := T x: a vector of the new coordinates taken back to the structure's equations (and the
// released unknowns).
void back_to_structure(const RelativeCoordinates& rc, std::vector<double>& x);

// Notes the accuracy of `what` ("the frequencies", "the buckling multipliers") beside the
// untaken bar, where there is one: summed with its stiffness, the rest keeps about
// kUntakenRoundings eps times its ratio (accuracy_notes.hpp; noted only when that is poor).
inline constexpr double kUntakenRoundings = 100.0;
void note_untaken(const welv_model::Model& model, const welv_assembly::Structure& s,
                  const RelativeCoordinates& rc, const char* what);

}  // namespace welv_analysis::dynamics
