#include "analysis/dynamics/mass_damping.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "common/number_text.hpp"

namespace welv_analysis::dynamics {

namespace {

// The six-point Gauss-Legendre rule mapped to [0, 1], ascending: exact for a density of degree
// 2 times two cubic shapes.
constexpr std::array<double, 6> kXi{0.03376524289842399, 0.16939530676686776,
                                    0.38069040695840156, 0.61930959304159844,
                                    0.83060469323313224, 0.96623475710157601};
constexpr std::array<double, 6> kW{0.08566224618958516, 0.18038078652406930,
                                   0.23395696728634552, 0.23395696728634552,
                                   0.18038078652406930, 0.08566224618958516};

// The three linear-shape sums of one pair of DOFs.
void add_linear(Block12& b, std::size_t i, std::size_t k, const LineMassLaw& law, double l) {
  for (std::size_t g = 0; g < 6; ++g) {
    const double xi = kXi[g];
    const double s = kW[g] * l * law.at(xi);
    b[i][i] += s * (1.0 - xi) * (1.0 - xi);
    b[i][k] += s * (1.0 - xi) * xi;
    b[k][i] += s * (1.0 - xi) * xi;
    b[k][k] += s * xi * xi;
  }
}

}  // namespace

double LineMassLaw::at(double xi) const {
  switch (kind) {
    case Kind::Uniform:
      return p1;
    case Kind::Linear:
      return p1 * (1.0 - xi) + p2 * xi;
    case Kind::Parabolic:
      return p1 + (4.0 * p2 - p3 - 3.0 * p1) * xi + 2.0 * (p1 + p3 - 2.0 * p2) * xi * xi;
  }
  return 0.0;
}

Block6 eccentric_point_mass(double m, const std::array<double, 3>& d,
                            const std::array<double, 3>& j) {
  const double dx = d[0];
  const double dy = d[1];
  const double dz = d[2];
  return Block6{{
      {m, 0.0, 0.0, 0.0, m * dz, -m * dy},
      {0.0, m, 0.0, -m * dz, 0.0, m * dx},
      {0.0, 0.0, m, m * dy, -m * dx, 0.0},
      {0.0, -m * dz, m * dy, j[0] + m * (dy * dy + dz * dz), -m * dx * dy, -m * dx * dz},
      {m * dz, 0.0, -m * dx, -m * dx * dy, j[1] + m * (dx * dx + dz * dz), -m * dy * dz},
      {-m * dy, m * dx, 0.0, -m * dx * dz, -m * dy * dz, j[2] + m * (dx * dx + dy * dy)},
  }};
}

std::expected<Block6, std::string> nodal_mass_from_lower(std::span<const double> terms) {
  std::size_t rows = 0;
  if (terms.size() == 6) rows = 3;
  if (terms.size() == 21) rows = 6;
  if (rows == 0) {
    return std::unexpected(fmt::format(
        "nodal_mass_from_lower: expected 6 (plane) or 21 (spatial) lower-triangle terms, got {}",
        terms.size()));
  }
  Block6 b{};
  std::size_t t = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c <= r; ++c) {
      b[r][c] = terms[t];
      b[c][r] = terms[t];
      ++t;
    }
  }
  return b;
}

std::expected<std::pair<double, double>, std::string> rayleigh_from_damping(double z1, double w1,
                                                                            double z2, double w2) {
  for (const auto& [name, w] : {std::pair{"w1", w1}, std::pair{"w2", w2}}) {
    if (!(std::isfinite(w) && w > 0.0)) {
      return std::unexpected(fmt::format(
          "rayleigh_from_damping: {} must be finite and > 0 (got {})", name, welv_common::Num{w}));
    }
  }
  for (const auto& [name, z] : {std::pair{"z1", z1}, std::pair{"z2", z2}}) {
    if (!(std::isfinite(z) && z >= 0.0)) {
      return std::unexpected(fmt::format(
          "rayleigh_from_damping: {} must be finite and >= 0 (got {})", name, welv_common::Num{z}));
    }
  }
  // Solving the two equations for alpha and beta divides by w2^2 - w1^2.
  const double d = w2 * w2 - w1 * w1;
  if (std::abs(d) < 1e-300) return std::pair{0.0, 0.0};
  const double alpha = 2.0 * w1 * w2 * (z1 * w2 - z2 * w1) / d;
  const double beta = 2.0 * (z2 * w2 - z1 * w1) / d;
  if (std::isfinite(alpha) && std::isfinite(beta)) return std::pair{alpha, beta};
  // The squares and products of large frequencies overflow: the same coefficients divided
  // through by the square of the larger frequency, in the ratio q < 1 of the smaller to it.
  const bool second_larger = w2 >= w1;
  const double large = second_larger ? w2 : w1;
  const double small = second_larger ? w1 : w2;
  const double q = small / large;
  const double span = 1.0 - q * q;
  if (span == 0.0) return std::pair{0.0, 0.0};  // equal frequencies, as d = 0
  const double z_large = second_larger ? z2 : z1;
  const double z_small = second_larger ? z1 : z2;
  const double scaled_alpha = 2.0 * small * (z_small - z_large * q) / span;
  const double scaled_beta = 2.0 * (z_large - z_small * q) / (large * span);
  if (!(std::isfinite(scaled_alpha) && std::isfinite(scaled_beta))) {
    return std::unexpected(fmt::format(
        "rayleigh_from_damping: the coefficients for z1 = {}, w1 = {}, z2 = {}, w2 = {} exceed the "
        "range of doubles",
        welv_common::Num{z1}, welv_common::Num{w1}, welv_common::Num{z2}, welv_common::Num{w2}));
  }
  return std::pair{scaled_alpha, scaled_beta};
}

void add_hermite_block(Block12& block, const std::array<std::size_t, 4>& dofs,
                       const LineMassLaw& law, double l, double sign) {
  for (std::size_t g = 0; g < 6; ++g) {
    const double xi = kXi[g];
    const double h = kW[g] * l * law.at(xi);
    const double x2 = xi * xi;
    const double x3 = x2 * xi;
    const std::array<double, 4> n{1.0 - 3.0 * x2 + 2.0 * x3, sign * l * (xi - 2.0 * x2 + x3),
                                  3.0 * x2 - 2.0 * x3, sign * l * (x3 - x2)};
    for (std::size_t p = 0; p < 4; ++p) {
      for (std::size_t q = 0; q < 4; ++q) block[dofs[p]][dofs[q]] += h * (n[p] * n[q]);
    }
  }
}

Block12 consistent_line_mass_block(const LineMassLaw& mu, const LineMassLaw& iota,
                                   const LineMassLaw& riy, const LineMassLaw& riz, double l) {
  Block12 b{};
  add_linear(b, 0, 6, mu, l);
  add_linear(b, 3, 9, iota, l);
  add_linear(b, 4, 10, riy, l);
  add_linear(b, 5, 11, riz, l);
  add_hermite_block(b, {1, 5, 7, 11}, mu, l, 1.0);
  add_hermite_block(b, {2, 4, 8, 10}, mu, l, -1.0);
  return b;
}

}  // namespace welv_analysis::dynamics
