// Dense LU with partial pivoting for the small square matrices of the fibre kernels (the 3 x 3
// section tangents and the 6 x 6 basic flexibilities): fixed size, no allocation.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include <Eigen/Core>

namespace welv_fiber::linalg {

template <int N>
using Mat = Eigen::Matrix<double, N, N, Eigen::RowMajor>;
template <int N>
using Vec = Eigen::Matrix<double, N, 1>;

// L (unit lower, below the diagonal) and U (on and above) in one matrix, and the row order.
template <int N>
struct LuFactor {
  Mat<N> lu;
  std::array<int, N> perm;
};

// The factor of `a`, or nothing when a pivot is at most 1e-14 times the largest entry.
template <int N>
[[nodiscard]] std::optional<LuFactor<N>> lu_pp(const Mat<N>& a) {
  LuFactor<N> f{a, {}};
  for (int i = 0; i < N; ++i) f.perm[i] = i;
  double big = 0.0;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) big = std::max(big, std::fabs(a(i, j)));
  }
  // The pivot test is written negated so that a NaN pivot is refused as well.
  const double t = 1e-14 * std::max(big, std::numeric_limits<double>::min());
  Mat<N>& m = f.lu;
  for (int k = 0; k < N; ++k) {
    int p = k;
    for (int i = k + 1; i < N; ++i) {
      if (std::fabs(m(i, k)) > std::fabs(m(p, k))) p = i;
    }
    if (!(std::fabs(m(p, k)) > t)) return std::nullopt;
    if (p != k) {
      m.row(k).swap(m.row(p));
      std::swap(f.perm[k], f.perm[p]);
    }
    for (int i = k + 1; i < N; ++i) {
      const double l = m(i, k) / m(k, k);
      m(i, k) = l;
      for (int j = k + 1; j < N; ++j) m(i, j) -= l * m(k, j);
    }
  }
  return f;
}

// x with A x = b, A given by its factor.
template <int N>
[[nodiscard]] Vec<N> lu_solve(const LuFactor<N>& f, const Vec<N>& b) {
  Vec<N> y;
  for (int i = 0; i < N; ++i) {
    double s = b[f.perm[i]];
    for (int j = 0; j < i; ++j) s -= f.lu(i, j) * y[j];
    y[i] = s;
  }
  Vec<N> x;
  for (int i = N - 1; i >= 0; --i) {
    double s = y[i];
    for (int j = i + 1; j < N; ++j) s -= f.lu(i, j) * x[j];
    x[i] = s / f.lu(i, i);
  }
  return x;
}

// The inverse of `a`, or nothing when lu_pp finds it singular.
template <int N>
[[nodiscard]] std::optional<Mat<N>> inv_via_lu(const Mat<N>& a) {
  auto f = lu_pp<N>(a);
  if (!f) return std::nullopt;
  Mat<N> inv;
  for (int c = 0; c < N; ++c) inv.col(c) = lu_solve<N>(*f, Vec<N>::Unit(c));
  return inv;
}

}  // namespace welv_fiber::linalg
