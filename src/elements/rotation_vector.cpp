#include "elements/rotation_vector.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include <Eigen/Geometry>

namespace welv_elements::corot {

namespace {

// Taylor coefficients in t = th^2, lowest power first.
constexpr std::array<double, 6> kSeriesC1 = {
    1.0, -1.0 / 6.0, 1.0 / 120.0, -1.0 / 5040.0, 1.0 / 362880.0, -1.0 / 39916800.0};
constexpr std::array<double, 6> kSeriesC2 = {
    0.5, -1.0 / 24.0, 1.0 / 720.0, -1.0 / 40320.0, 1.0 / 3628800.0, -1.0 / 479001600.0};
constexpr std::array<double, 6> kSeriesC3 = {
    1.0 / 6.0, -1.0 / 120.0, 1.0 / 5040.0, -1.0 / 362880.0, 1.0 / 39916800.0,
    -1.0 / 6227020800.0};
constexpr std::array<double, 5> kSeriesC4 = {
    -1.0 / 12.0, 1.0 / 180.0, -1.0 / 6720.0, 1.0 / 453600.0, -1.0 / 47900160.0};
constexpr std::array<double, 5> kSeriesC5 = {
    -1.0 / 60.0, 1.0 / 1260.0, -1.0 / 60480.0, 1.0 / 4989600.0, -1.0 / 622702080.0};

template <std::size_t N>
double horner(const std::array<double, N>& a, double t) {
  double r = a[N - 1];
  for (std::size_t k = N - 1; k-- > 0;) r = r * t + a[k];
  return r;
}

}  // namespace

RotCoeffs rot_coeffs(double theta) {
  RotCoeffs c;
  if (theta < kSeriesBelow) {
    // Taylor series in t = th^2. With sin th = sum (-1)^k th^(2k+1)/(2k+1)! and
    // 1 - cos th = sum (-1)^k th^(2k+2)/(2k+2)!:
    //   c1 = sum (-1)^k t^k/(2k+1)!,  c2 = sum (-1)^k t^k/(2k+2)!,  c3 = sum (-1)^k t^k/(2k+3)!,
    // and c4 = (c1 - 2 c2)/t, c5 = (c2 - 3 c3)/t term by term:
    //   c4 = sum (-1)^(k+1) t^k (2k+2)/(2k+4)!,  c5 = sum (-1)^(k+1) t^k (2k+2)/(2k+5)!.
    // At t = 0.0625 the first omitted term is below 2e-15 of the sum (c4) and far below for the
    // others.
    const double t = theta * theta;
    c.c1 = horner(kSeriesC1, t);
    c.c2 = horner(kSeriesC2, t);
    c.c3 = horner(kSeriesC3, t);
    c.c4 = horner(kSeriesC4, t);
    c.c5 = horner(kSeriesC5, t);
    return c;
  }
  const double s = std::sin(theta);
  const double co = std::cos(theta);
  const double t = theta * theta;
  // 1 - cos th = sin^2 th / (1 + cos th) keeps its digits while cos th > 0, where the plain
  // difference cancels (a digit and a half at 0.25, which c4 and c5 would multiply); from pi/2
  // on the plain difference is exact to rounding.
  const double one_minus_cos = co > 0.0 ? s * s / (1.0 + co) : 1.0 - co;
  const double theta_minus_sin = theta - s;
  c.c1 = s / theta;
  c.c2 = one_minus_cos / t;
  c.c3 = theta_minus_sin / (t * theta);
  // c2' = sin th / th^2 - 2 (1 - cos th) / th^3 and c3' = (1 - cos th) / th^3 - 3 (th - sin th)
  // / th^4, each divided by th.
  c.c4 = s / (t * theta) - 2.0 * one_minus_cos / (t * t);
  c.c5 = one_minus_cos / (t * t) - 3.0 * theta_minus_sin / (t * t * theta);
  return c;
}

Mat3 rotation_matrix(const Vec3& theta, const RotCoeffs& c) {
  const Mat3 w = skew(theta);
  return Mat3::Identity() + c.c1 * w + c.c2 * (w * w);
}

Mat3 left_jacobian(const Vec3& theta, const RotCoeffs& c) {
  const Mat3 w = skew(theta);
  return Mat3::Identity() + c.c2 * w + c.c3 * (w * w);
}

Mat3 rotation_matrix(const Vec3& theta) { return rotation_matrix(theta, rot_coeffs(theta.norm())); }

Mat3 left_jacobian(const Vec3& theta) { return left_jacobian(theta, rot_coeffs(theta.norm())); }

Mat3 d_jl_t_g(const Vec3& theta, const Vec3& g, const RotCoeffs& c) {
  // [theta]x is skew and [theta]x^2 symmetric, so
  //   J^T g = g - c2 theta x g + c3 theta x (theta x g) = g - c2 theta x g
  //           + c3 (theta (theta.g) - |theta|^2 g).
  // The coefficients depend on |theta| only: d c2/d theta = c2' theta^T/|theta| = c4 theta^T and
  // d c3/d theta = c5 theta^T. With d(theta x g)/d theta = -[g]x and
  // d(theta (theta.g) - |theta|^2 g)/d theta = theta g^T + (theta.g) I - 2 g theta^T, the product
  // rule gives the four terms below.
  const Vec3 txg = theta.cross(g);
  const double tg = theta.dot(g);
  const double tt = theta.squaredNorm();
  const Mat3 tgt = theta * g.transpose();
  const Mat3 gtt = g * theta.transpose();
  return c.c2 * skew(g) - c.c4 * txg * theta.transpose() +
         c.c3 * (tgt + tg * Mat3::Identity() - 2.0 * gtt) +
         c.c5 * (theta * tg - tt * g) * theta.transpose();
}

Mat3 d_jl_t_g(const Vec3& theta, const Vec3& g) {
  return d_jl_t_g(theta, g, rot_coeffs(theta.norm()));
}

}  // namespace welv_elements::corot
