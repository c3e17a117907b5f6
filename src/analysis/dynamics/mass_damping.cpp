#include "analysis/dynamics/mass_damping.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "common/number_text.hpp"
#include "common/overloaded.hpp"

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

constexpr std::array<const char*, 6> kDofNames{"dx", "dy", "dz", "rx", "ry", "rz"};

// What separates a mass block written symmetric and semi-definite, then rounded, from one that
// is not: rounding a block computed in doubles leaves a few 1e-16 of its terms (relative to the
// scale of each entry), and a coupling written on one side only, a sign slipped or a coupling
// too large for its masses is off by far more.
constexpr double kRounding = 1e-10;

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

std::string to_string(const MassBlockFault& fault) {
  using welv_common::Num;
  using F = MassBlockFault;
  const auto entry = [](std::size_t r, std::size_t c) {
    return fmt::format("[{}][{}] ({}, {})", r, c, kDofNames[r], kDofNames[c]);
  };
  return std::visit(
      welv_common::Overloaded{
          [&](const F::NotFinite& f) {
            return fmt::format("entry {} is {}: the entries of a mass block are finite",
                               entry(f.row, f.col), Num{f.value});
          },
          [&](const F::NegativeDiagonal& f) {
            return fmt::format("entry {} is {}: a mass or an inertia is >= 0",
                               entry(f.dof, f.dof), Num{f.value});
          },
          [&](const F::Asymmetric& f) {
            return fmt::format("entry {} is {} but entry {} is {}: a mass block is symmetric",
                               entry(f.row, f.col), Num{f.value}, entry(f.col, f.row),
                               Num{f.mirror});
          },
          [&](const F::CouplingAboveMasses& f) {
            return fmt::format(
                "entry {} is {}, beyond the root {} of [{}][{}] times [{}][{}]: the block is not "
                "positive semi-definite (a coupling of two DOFs is at most the root of the "
                "product of their masses)",
                entry(f.row, f.col), Num{f.value}, Num{f.bound}, f.row, f.row, f.col, f.col);
          },
          [&](const F::NotSemiDefinite& f) {
            return fmt::format(
                "rows [0] to [{}] ({} to {}) are not positive semi-definite together (scaled to "
                "a unit diagonal, their smallest eigenvalue is {:.3g}): a motion of the node "
                "would have a negative kinetic energy",
                f.rows - 1, kDofNames[0], kDofNames[f.rows - 1], Num{f.eigenvalue});
          },
      },
      fault.kind);
}

std::expected<Block6, MassBlockFault> checked_mass_block(const Block6& block) {
  using F = MassBlockFault;
  const auto fail = [](auto kind) { return std::unexpected(MassBlockFault{kind}); };
  // Each entry of the lower triangle before its mirror: a block written as its lower half is
  // named there.
  for (std::size_t r = 0; r < 6; ++r) {
    for (std::size_t c = 0; c <= r; ++c) {
      if (!std::isfinite(block[r][c])) return fail(F::NotFinite{r, c, block[r][c]});
      if (!std::isfinite(block[c][r])) return fail(F::NotFinite{c, r, block[c][r]});
    }
  }
  for (std::size_t i = 0; i < 6; ++i) {
    if (block[i][i] < 0.0) return fail(F::NegativeDiagonal{i, block[i][i]});
  }
  // Entry [r][c] scales as the root of [r][r] times [c][c] when the units of the two DOFs
  // change: the pair is judged against that, or against itself when larger.
  Block6 sym = block;
  for (std::size_t r = 1; r < 6; ++r) {
    for (std::size_t c = 0; c < r; ++c) {
      const double a = block[r][c];
      const double b = block[c][r];
      const double scale =
          std::max({std::abs(a), std::abs(b), std::sqrt(block[r][r]) * std::sqrt(block[c][c])});
      if (std::abs(a - b) > kRounding * scale) return fail(F::Asymmetric{r, c, a, b});
      sym[r][c] = sym[c][r] = 0.5 * (a + b);
    }
  }
  for (std::size_t r = 1; r < 6; ++r) {
    for (std::size_t c = 0; c < r; ++c) {
      const double bound = std::sqrt(sym[r][r]) * std::sqrt(sym[c][c]);
      if (std::abs(sym[r][c]) > bound * (1.0 + kRounding)) {
        return fail(F::CouplingAboveMasses{r, c, sym[r][c], bound});
      }
    }
  }
  // Scaled to a unit diagonal (a row without mass has no coupling left, by the test above, and
  // stays zero), the block's eigenvalues no longer depend on the units of the DOFs; rounding
  // moves them by a few 1e-16. The first set of leading rows that is not semi-definite is named.
  Eigen::Matrix<double, 6, 6> scaled;
  for (std::size_t r = 0; r < 6; ++r) {
    for (std::size_t c = 0; c < 6; ++c) {
      const double d = std::sqrt(sym[r][r]) * std::sqrt(sym[c][c]);
      scaled(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) =
          d > 0.0 ? sym[r][c] / d : 0.0;
    }
  }
  for (Eigen::Index k = 3; k <= 6; ++k) {
    const Eigen::MatrixXd lead = scaled.topLeftCorner(k, k);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(lead, Eigen::EigenvaluesOnly);
    const double smallest = eig.eigenvalues()(0);
    if (smallest < -kRounding) {
      return fail(F::NotSemiDefinite{static_cast<std::size_t>(k), smallest});
    }
  }
  return sym;
}

std::expected<Block6, std::string> eccentric_point_mass(double m, const std::array<double, 3>& d,
                                                        const std::array<double, 3>& j) {
  using welv_common::Num;
  if (!(std::isfinite(m) && m >= 0.0)) {
    return std::unexpected(fmt::format(
        "eccentric_point_mass: m must be finite and >= 0 (got {})", Num{m}));
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!std::isfinite(d[i])) {
      return std::unexpected(
          fmt::format("eccentric_point_mass: d[{}] must be finite (got {})", i, Num{d[i]}));
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!(std::isfinite(j[i]) && j[i] >= 0.0)) {
      return std::unexpected(fmt::format(
          "eccentric_point_mass: j[{}] must be finite and >= 0 (got {})", i, Num{j[i]}));
    }
  }
  const double dx = d[0];
  const double dy = d[1];
  const double dz = d[2];
  const Block6 b{{
      {m, 0.0, 0.0, 0.0, m * dz, -m * dy},
      {0.0, m, 0.0, -m * dz, 0.0, m * dx},
      {0.0, 0.0, m, m * dy, -m * dx, 0.0},
      {0.0, -m * dz, m * dy, j[0] + m * (dy * dy + dz * dz), -m * dx * dy, -m * dx * dz},
      {m * dz, 0.0, -m * dx, -m * dx * dy, j[1] + m * (dx * dx + dz * dz), -m * dy * dz},
      {-m * dy, m * dx, 0.0, -m * dx * dz, -m * dy * dz, j[2] + m * (dx * dx + dy * dy)},
  }};
  // With m, j >= 0 the block is a rigid body's mass, semi-definite by its form: only its size
  // can fail.
  for (const auto& row : b) {
    for (const double v : row) {
      if (std::isfinite(v)) continue;
      return std::unexpected(fmt::format(
          "eccentric_point_mass: the block of m = {} at d = ({}, {}, {}) with j = ({}, {}, {}) "
          "exceeds the range of doubles",
          Num{m}, Num{dx}, Num{dy}, Num{dz}, Num{j[0]}, Num{j[1]}, Num{j[2]}));
    }
  }
  return b;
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
  auto checked = checked_mass_block(b);
  if (!checked) return std::unexpected("nodal_mass_from_lower: " + to_string(checked.error()));
  return *checked;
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
