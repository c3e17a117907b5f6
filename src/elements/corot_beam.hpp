// The co-rotational beam: the linear 12x12 bar element made geometrically exact for large
// displacements and rotations with small strains.
//
// A frame that follows the deformed chord (the corotated frame) takes out the rigid-body motion
// of the bar; what is left, measured in that frame, are seven small natural deformations: the
// elongation of the chord and a local rotation vector at each end. The linear element sees only
// those, through its natural stiffness, and the element's forces and tangent in global axes
// follow by differentiating the energy 1/2 d_n^T k_nat d_n.
//
// Element state: twelve values (u_i, theta_i, u_j, theta_j), the translations and total rotation
// vectors of the origin and the extremity node in global axes, measured from the undeformed
// configuration (see rotation_vector.hpp for the rotation-vector chart).
//
// An evaluation is a pure function of an element and a state on fixed-size matrices: it
// allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include <Eigen/Core>

#include "elements/corot_invalid.hpp"
#include "elements/node_dofs.hpp"
#include "elements/rotation_vector.hpp"
#include "elements/types.hpp"

namespace welv_elements::corot {

using welv_elements::Mat12;
using welv_elements::Vec12;
using Mat7 = Eigen::Matrix<double, 7, 7>;
using Vec7 = Eigen::Matrix<double, 7, 1>;

// Local DOFs of the natural deformations, in their order: the extremity's axial translation,
// then the three rotations of the origin, then those of the extremity.
inline constexpr int kNaturalDofs[7] = {6, 3, 4, 5, 9, 10, 11};

struct ElementEval;

// One bar, fixed for a whole analysis.
struct CorotElement {
  // As an element (elements/element.hpp): two nodes of six DOFs each.
  static constexpr int kDofs = 12;
  using State = Vec12;
  using Eval = ElementEval;
  using Refusal = CorotInvalid;

  Mat12 k_local = Mat12::Zero();  // linear stiffness in local axes (releases condensed)
  std::size_t node_i = 0;         // node positions of the origin and the extremity
  std::size_t node_j = 0;
  std::int64_t bar_id = 0;
  Vec3 x_i = Vec3::Zero();  // initial coordinates of the two nodes
  Vec3 x_j = Vec3::Zero();
  double l0 = 0.0;               // initial length
  Mat3 r0 = Mat3::Identity();    // rows: initial local axes x, y, z in global components
  Mat7 k_nat = Mat7::Zero();     // k_local on the rows and columns kNaturalDofs
};

// The element of a bar from its linear data: k_nat is taken from k_local.
[[nodiscard]] CorotElement make_corot_element(const Mat12& k_local, std::size_t node_i,
                                              std::size_t node_j, std::int64_t bar_id,
                                              const Vec3& x_i, const Vec3& x_j, double l0,
                                              const Mat3& r0);

// k_local restricted to the rows and columns kNaturalDofs, in that order.
[[nodiscard]] Mat7 natural_stiffness(const Mat12& k_local);

// One evaluation.
struct ElementEval {
  // Consistent tangent d f_global / d u_e (row: force component, column: state component);
  // symmetric up to rounding, not symmetrised here.
  Mat12 k_t = Mat12::Zero();
  // Internal end forces conjugate to the state: forces at the translations, at the rotations the
  // generalised moments conjugate to the rotation-vector components.
  Vec12 f_global = Vec12::Zero();
  // k_local times the natural deformations placed at their local DOFs: the end forces in the
  // corotated frame, in the DOF order of k_local.
  Vec12 f_local = Vec12::Zero();
  // (chord elongation, local rotation vector of the origin, of the extremity), the rotations as
  // sin(angle) times the axis, in the corotated frame.
  Vec7 deformations = Vec7::Zero();
};

// Evaluates the element at state u_e, or refuses the state. Checks in this order, each a strict
// comparison that a NaN does not trigger (a non-finite state gives non-finite results instead):
//   |theta_i| >= kChartLimit, then |theta_j|         NodalRotationAtChartLimit (|theta|)
//   kChordCollapse l0 > ln                           ChordCollapsed (ln / l0)
//   |e1 x p| < kAuxiliaryParallel                    AuxiliaryParallel (|e1 x p|)
//   max(|s_i|, |s_j|) > kLocalRotationGuard          LocalRotationTooLarge (the larger)
[[nodiscard]] std::expected<ElementEval, CorotInvalid> eval(const CorotElement& element,
                                                            const Vec12& u_e);

// The full DOF of local DOF k: origin dx..rz (0..5), then the extremity's (6..11).
[[nodiscard]] inline std::size_t element_dof(const CorotElement& e, int k) {
  return (k < 6 ? e.node_i : e.node_j) * kDofsPerNode + static_cast<std::size_t>(k % 6);
}

[[nodiscard]] inline std::int64_t element_id(const CorotElement& e) { return e.bar_id; }

}  // namespace welv_elements::corot
