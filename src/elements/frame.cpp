#include "elements/frame.hpp"

#include <cmath>
#include <limits>

#include <Eigen/Geometry>

namespace welv_elements {

std::string to_string(ElemError e) {
  switch (e) {
    case ElemError::ZeroLength:
      return "bar has zero length";
  }
  return "unknown element error";
}

std::string_view debug_name(ElemError e) {
  switch (e) {
    case ElemError::ZeroLength:
      return "ZeroLength";
  }
  return "Unknown";
}

std::expected<BarAxes, ElemError> local_frame(const welv_model::Vec3& p1,
                                              const welv_model::Vec3& p2, double beta) {
  const Vec3d d(p2.x - p1.x, p2.y - p1.y, p2.z - p1.z);
  const double length = d.norm();
  if (length <= std::numeric_limits<double>::epsilon()) {
    return std::unexpected(ElemError::ZeroLength);
  }
  const Vec3d x = d / length;

  // Upward normal: the part of global Z orthogonal to the bar. A (near-)vertical bar has none,
  // so its y axis is taken along global Y instead.
  const Vec3d up(0.0, 0.0, 1.0);
  const Vec3d t = up - up.dot(x) * x;
  const double t_norm = t.norm();
  Vec3d y0;
  Vec3d z0;
  if (t_norm >= 1e-9) {
    z0 = t / t_norm;
    y0 = z0.cross(x);
  } else {
    y0 = Vec3d(0.0, 1.0, 0.0);
    z0 = x.cross(y0);
  }

  const double c = std::cos(beta);
  const double s = std::sin(beta);
  BarAxes axes;
  axes.length = length;
  axes.frame.row(0) = x;
  axes.frame.row(1) = c * y0 + s * z0;
  axes.frame.row(2) = c * z0 - s * y0;
  return axes;
}

Mat12 transform_to_global(const Mat12& k_local, const Frame& frame) {
  Mat12 k_global;
  transform_to_global_into(k_local, frame, k_global);
  return k_global;
}

void transform_to_global_into(const Mat12& k_local, const Frame& frame, Mat12& k_global) {
  // Block by block: each 3x3 block B becomes F^T B F.
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      k_global.block<3, 3>(3 * a, 3 * b) =
          frame.transpose() * k_local.block<3, 3>(3 * a, 3 * b) * frame;
    }
  }
}

Mat12 congruence12(const Mat12& k, const Mat12& t) { return t.transpose() * k * t; }

namespace {

// Rows `row0`..`row0`+2, columns `row0`+3..`row0`+5: the translation an end offset e adds for a
// node rotation theta, theta x e = -[e]x theta.
void put_offset(Mat12& t, int row0, const welv_model::Vec3& e) {
  const int c0 = row0 + 3;
  t(row0 + 0, c0 + 1) = e.z;
  t(row0 + 0, c0 + 2) = -e.y;
  t(row0 + 1, c0 + 0) = -e.z;
  t(row0 + 1, c0 + 2) = e.x;
  t(row0 + 2, c0 + 0) = e.y;
  t(row0 + 2, c0 + 1) = -e.x;
}

}  // namespace

Mat12 exc_transform(const std::optional<welv_model::Vec3>& e_or,
                    const std::optional<welv_model::Vec3>& e_ex) {
  Mat12 t = Mat12::Identity();
  if (e_or) put_offset(t, 0, *e_or);
  if (e_ex) put_offset(t, 6, *e_ex);
  return t;
}

Vec12 matvec12(const Mat12& k, const Vec12& v) {
  // Column by column (contiguous columns: the loop vectorises), summed in a local rather than in
  // the result, which may be any memory.
  Vec12 sum = Vec12::Zero();
  for (int j = 0; j < 12; ++j) sum += k.col(j) * v[j];
  return sum;
}

Vec12 transpose_matvec12(const Mat12& k, const Vec12& v) {
  Vec12 out;
  for (int i = 0; i < 12; ++i) out[i] = k.col(i).dot(v);
  return out;
}

}  // namespace welv_elements
