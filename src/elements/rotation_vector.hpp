// Rotation vectors: the rotation matrix of a rotation vector, its left Jacobian and the derivative
// of the Jacobian's transpose applied to a fixed vector.
//
// A node's rotation is held as a total rotation vector theta (axis times angle, global axes) and
// its rotation matrix is exp([theta]x). Newton corrections are added to theta component by
// component, so every derivative with respect to a rotation goes through the left Jacobian J: an
// increment dtheta turns the node by the spatial spin dw = J(theta) dtheta, R -> exp([dw]x) R.
//
// With th = |theta| and [v]x the skew matrix of v ([v]x w = v x w):
//   R(theta) = I + c1 [theta]x + c2 [theta]x^2       (Rodrigues)
//   J(theta) = I + c2 [theta]x + c3 [theta]x^2
// where c1 = sin th / th, c2 = (1 - cos th) / th^2, c3 = (th - sin th) / th^3. The derivatives of
// c2 and c3 divided by th, c4 = c2'/th and c5 = c3'/th, enter the derivative of J.
#pragma once

#include <Eigen/Core>

#include "elements/types.hpp"  // skew

namespace welv_elements::corot {

using Mat3 = Eigen::Matrix3d;
using Vec3 = Eigen::Vector3d;

// Below this angle the coefficients are summed from their Taylor series: the closed forms of c4
// and c5 subtract nearly equal terms and lose about three digits at 0.25, more below.
inline constexpr double kSeriesBelow = 0.25;

// The coefficient functions of an angle th >= 0, in the order c1 ... c5:
//   c1 = sin th / th                      c2 = (1 - cos th) / th^2
//   c3 = (th - sin th) / th^3             c4 = (c1 - 2 c2) / th^2 = c2'/th
//   c5 = (c2 - 3 c3) / th^2 = c3'/th
// At 0 they are 1, 1/2, 1/6, -1/12, -1/60.
struct RotCoeffs {
  double c1 = 1.0;
  double c2 = 0.5;
  double c3 = 1.0 / 6.0;
  double c4 = -1.0 / 12.0;
  double c5 = -1.0 / 60.0;
};

// The series in th^2 strictly below kSeriesBelow, the closed forms (one sine and one cosine) at
// and above it. A NaN angle gives NaN coefficients.
[[nodiscard]] RotCoeffs rot_coeffs(double theta);

// R(theta) and J(theta) from the coefficients of |theta|.
[[nodiscard]] Mat3 rotation_matrix(const Vec3& theta, const RotCoeffs& c);
[[nodiscard]] Mat3 left_jacobian(const Vec3& theta, const RotCoeffs& c);
[[nodiscard]] Mat3 rotation_matrix(const Vec3& theta);
[[nodiscard]] Mat3 left_jacobian(const Vec3& theta);

// D(theta, g) = d(J(theta)^T g)/d theta at fixed g (row: component of J^T g, column: component of
// theta):
//   D = c2 [g]x - c4 (theta x g) theta^T + c3 (theta g^T + (theta.g) I - 2 g theta^T)
//       + c5 (theta (theta.g) - |theta|^2 g) theta^T.
[[nodiscard]] Mat3 d_jl_t_g(const Vec3& theta, const Vec3& g, const RotCoeffs& c);
[[nodiscard]] Mat3 d_jl_t_g(const Vec3& theta, const Vec3& g);

}  // namespace welv_elements::corot
