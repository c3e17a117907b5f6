#include "elements/frame.hpp"

#include <cmath>
#include <limits>

#include <Eigen/Geometry>

namespace welv_elements {

// Fixed texts: users and tests match these exactly; change them only with their tests.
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
  // Block by block, each 3x3 block B becomes R = F^T B F through T = F^T B. Every bar of every
  // assembly passes here, so the products are written out on pairs of rows rather than left to
  // the general product path; their sums keep its association, so the bits are those it gives:
  //   T(i, l) = (F(0, i) B(0, l) + F(1, i) B(1, l)) + F(2, i) B(2, l),
  //   R(i, j) = (T(i, 0) F(0, j) + T(i, 1) F(1, j)) + T(i, 2) F(2, j) for rows 0 and 1,
  //   R(2, j) = T(2, 0) F(0, j) + (T(2, 1) F(1, j) + T(2, 2) F(2, j)).
  using Pair = Eigen::Array2d;
  const Pair f_top[3] = {Pair(frame(0, 0), frame(0, 1)), Pair(frame(1, 0), frame(1, 1)),
                         Pair(frame(2, 0), frame(2, 1))};
  for (int b = 0; b < 4; ++b) {
    for (int a = 0; a < 4; ++a) {
      const double* blk = k_local.data() + 12 * 3 * b + 3 * a;  // B(k, l) = blk[12 l + k]
      Pair t_top[3];  // rows 0 and 1 of T, by column
      double t_bottom[3];
      for (int l = 0; l < 3; ++l) {
        const double* col = blk + 12 * l;
        t_top[l] = (f_top[0] * col[0] + f_top[1] * col[1]) + f_top[2] * col[2];
        t_bottom[l] = (frame(0, 2) * col[0] + frame(1, 2) * col[1]) + frame(2, 2) * col[2];
      }
      double* out = k_global.data() + 12 * 3 * b + 3 * a;
      for (int j = 0; j < 3; ++j) {
        Pair r = t_top[0] * frame(0, j);
        r = t_top[1] * frame(1, j) + r;
        r = t_top[2] * frame(2, j) + r;
        double* col = out + 12 * j;
        col[0] = r[0];
        col[1] = r[1];
        col[2] = t_bottom[0] * frame(0, j) +
                 (t_bottom[1] * frame(1, j) + t_bottom[2] * frame(2, j));
      }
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
