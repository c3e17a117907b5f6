/*
 * Orthogonalises the columns of a matrix pair by pair until a whole sweep rotates nothing, and
 * applies the same rotations to an identity matrix, which thereby collects the right singular
 * vectors. The column norms left at the end are the singular values. Both matrices are
 * overwritten, so a caller that still needs its input must copy it first.
 */
#include "analysis/form_finding/jacobi_svd.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace welv_analysis::form_finding {

namespace {

// Rotates columns x and y over their common length, old values on the right-hand side.
void rotate(std::vector<double>& x, std::vector<double>& y, double c, double s) {
  const std::size_t len = std::min(x.size(), y.size());
  double* xp = x.data();
  double* yp = y.data();
  for (std::size_t k = 0; k < len; ++k) {
    const double xi = xp[k];
    const double yi = yp[k];
    xp[k] = c * xi - s * yi;
    yp[k] = s * xi + c * yi;
  }
}

}  // namespace

std::expected<std::vector<double>, std::uint64_t> jacobi_svd(
    std::vector<std::vector<double>>& a, std::vector<std::vector<double>>& v) {
  const std::size_t n = a.size();
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::fill(v[i].begin(), v[i].end(), 0.0);
    if (i < v[i].size()) v[i][i] = 1.0;
  }
  std::uint64_t sweeps = 0;
  while (true) {
    // The limit is tested before a sweep starts and success needs one sweep without a rotation, so
    // at most 59 of the 60 permitted sweeps may rotate.
    if (sweeps == kJacobiMaxSweeps) return std::unexpected(kJacobiMaxSweeps);
    ++sweeps;
    bool rotated = false;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        const std::size_t len = std::min(a[i].size(), a[j].size());
        const double* ai = a[i].data();
        const double* aj = a[j].data();
        double alpha = 0.0;
        double beta = 0.0;
        double gamma = 0.0;
        for (std::size_t k = 0; k < len; ++k) {
          alpha += ai[k] * ai[k];
          beta += aj[k] * aj[k];
          gamma += ai[k] * aj[k];
        }
        if (alpha == 0.0 || beta == 0.0 || std::abs(gamma) <= 1e-13 * std::sqrt(alpha * beta)) {
          continue;
        }
        // The rotation tangent t is the smaller root of t² + 2ζt − 1 = 0, which zeroes the new dot
        // product and keeps the angle within 45°. Columns (1,0) and (1,1) give α = 1, β = 2, γ =
        // 1, ζ = 0.5 and t ≈ 0.618.
        const double zeta = (beta - alpha) / (2.0 * gamma);
        // sign(±0) follows the sign bit; a NaN ζ propagates through t.
        const double sign = std::signbit(zeta) ? -1.0 : 1.0;
        const double t = sign / (std::abs(zeta) + std::sqrt(1.0 + zeta * zeta));
        const double c = 1.0 / std::sqrt(1.0 + t * t);
        const double s = c * t;
        rotate(a[i], a[j], c, s);
        if (i < v.size() && j < v.size()) rotate(v[i], v[j], c, s);
        rotated = true;
      }
    }
    if (!rotated) break;
  }
  std::vector<double> sigma(n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    double sum = 0.0;
    for (const double x : a[k]) sum += x * x;
    sigma[k] = std::sqrt(sum);
  }
  return sigma;
}

}  // namespace welv_analysis::form_finding
