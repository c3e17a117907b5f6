// Local stiffness of a two-node beam, the bending block shared with variable sections, and static
// condensation of end-moment releases.
#pragma once

#include <span>
#include <vector>

#include "elements/types.hpp"
#include "model/record_decls.hpp"

namespace welv_elements {

// Local 12x12 stiffness of a prismatic bar: axial sx E/L, torsion ix G/L, bending in both planes
// from end-rotation flexibilities, with shear flexibility 1/(As G L) where sy (x-y) or sz (x-z) is
// given. A plane whose inertia is 0 (unused by the structure option) gets no bending terms.
[[nodiscard]] Mat12 local_stiffness_constant(const welv_model::Props& props, double e, double g,
                                             double length);

// Local 12x12 stiffness of a bar before releases: the prismatic closed form for a constant
// section, integrated end-rotation flexibilities (8-point Gauss) for a varying one.
[[nodiscard]] Mat12 local_stiffness(const welv_model::SectionKind& kind, double e, double g,
                                    double length);
// The same, written into `k`: the matrix of a per-bar record, which a returned one would be
// copied to.
void local_stiffness_into(const welv_model::SectionKind& kind, double e, double g, double length,
                          Mat12& k);

// Adds the bending block of one plane from its end-rotation stiffnesses k11, k12, k22;
// s_over_l = plane sign / L. End shears follow from equilibrium, V = (M1 + M2) / L.
void add_bending_block_general(Mat12& k, PlaneDofs dofs, double k11, double k12, double k22,
                               double s_over_l);

// One static-condensation step: the eliminated DOF, its pivot, and column `dof` of the matrix just
// before the step (pivot included).
struct ReleaseOp {
  int dof = 0;
  double pivot = 0.0;
  Vec12 column = Vec12::Zero();

  // Replays the steps, in order, on a 12-vector (e.g. fixed-end forces of the unreleased bar give
  // those of the released bar); each step zeroes its DOF.
  [[nodiscard]] static Vec12 apply_vec(std::span<const ReleaseOp> ops, Vec12 v);

  // The displacements of the released DOFs, from those of the others (`d`, whose released
  // entries are replaced) and the fixed-end vector `f` of the unreleased bar: the end moment of a
  // released DOF is zero, so each step's equation col . d = f gives its DOF once the DOFs of
  // the later steps are known — the steps are undone in reverse order, each against the
  // fixed-end vector as it stood when the step was taken.
  static void restore_released(std::span<const ReleaseOp> ops, const Vec12& f, Vec12& d);
};

// A condensed matrix and the steps that produced it, in elimination order.
struct Condensation {
  Mat12 k = Mat12::Zero();
  std::vector<ReleaseOp> ops;
};

// The end motions a bar with released ends takes when its DOFs that are not released move by d:
// d_full = T d. T is the identity on those DOFs; the columns of the released DOFs are 0, and their
// rows give each released rotation from the others as the condensation does (restore_released
// without span loads: the end moment there stays 0). The condensed stiffness is T^T K T; the
// consistent mass and the geometric stiffness of the bar go through the same T, so that they see
// the end motion the release leaves, not the node's rotation. Identity without steps.
[[nodiscard]] Mat12 release_transform(std::span<const ReleaseOp> ops);

// Eliminates the released DOFs (indices 0..11) in the order given: Schur complement with the
// released rows and columns zeroed. A DOF whose diagonal is below 1e-30 in magnitude or NaN is
// passed over without a step. A DOF the steps leave at the rounding of its diagonal before them
// (the translations across a plane released at both ends) is left at exact zero, row and column.
[[nodiscard]] Condensation condense_releases(const Mat12& k, std::span<const int> released);

}  // namespace welv_elements
