// Fixed-size matrix types and DOF conventions shared by the beam element kernels.
//
// Element DOF order: dx, dy, dz, rx, ry, rz at the origin end (0..5), then the same at the
// extremity end (6..11). Bending in the local x-y plane uses (dy1, rz1, dy2, rz2) with
// rz = +dv/dx; bending in the x-z plane uses (dz1, ry1, dz2, ry2) with ry = -dw/dx.
#pragma once

#include <Eigen/Core>

namespace welv_elements {

using Mat3 = Eigen::Matrix3d;
using Mat6 = Eigen::Matrix<double, 6, 6>;
using Mat12 = Eigen::Matrix<double, 12, 12>;
using Vec3d = Eigen::Vector3d;
using Vec12 = Eigen::Matrix<double, 12, 1>;

// Local axes of a bar: rows are the unit vectors x, y, z in global components.
using Frame = Mat3;

// The four DOFs of one bending plane: translation and rotation at the origin, then at the
// extremity.
struct PlaneDofs {
  int d1 = 0;
  int r1 = 0;
  int d2 = 0;
  int r2 = 0;
};

// x-y plane (inertia iz, shear area sy); its plane sign is +1.
inline constexpr PlaneDofs kPlaneXY{1, 5, 7, 11};
// x-z plane (inertia iy, shear area sz); its plane sign is -1.
inline constexpr PlaneDofs kPlaneXZ{2, 4, 8, 10};
inline constexpr double kSignXY = 1.0;
inline constexpr double kSignXZ = -1.0;

// [v]x, the cross-product matrix: skew(v) w = v x w.
inline Mat3 skew(const Vec3d& v) {
  Mat3 m;
  m << 0.0, -v.z(), v.y(),  //
      v.z(), 0.0, -v.x(),   //
      -v.y(), v.x(), 0.0;
  return m;
}

// Adds `value` at (i, j) and, off the diagonal, also at (j, i).
inline void add_symmetric(Mat12& k, int i, int j, double value) {
  k(i, j) += value;
  if (i != j) k(j, i) += value;
}

}  // namespace welv_elements
