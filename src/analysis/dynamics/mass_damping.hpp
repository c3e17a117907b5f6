// Small dense mass blocks a user adds to a model's consistent mass: the 6 x 6 nodal block of a
// point mass fixed off the node, the 6 x 6 block of a lower half-matrix list, and the 12 x 12
// local consistent mass of a bar whose densities vary along it; and the Rayleigh damping
// C = alpha M + beta K that gives two modes their damping ratios. Nothing here touches a model.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <utility>

namespace welv_analysis::dynamics {

using Block6 = std::array<std::array<double, 6>, 6>;
using Block12 = std::array<std::array<double, 12>, 12>;

// A density along a bar at xi = x / L: uniform p1; linear p1 -> p2; the parabola through p1
// (origin), p2 (mid-span) and p3 (extremity).
struct LineMassLaw {
  enum class Kind : std::uint8_t { Uniform, Linear, Parabolic };
  Kind kind = Kind::Uniform;
  double p1 = 0.0;
  double p2 = 0.0;
  double p3 = 0.0;

  [[nodiscard]] double at(double xi) const;
};

// [[m I, -m [d]x], [m [d]x, J - m [d]x [d]x]] with J = diag(j).
[[nodiscard]] Block6 eccentric_point_mass(double m, const std::array<double, 3>& d,
                                          const std::array<double, 3>& j);

// 6 (translations only) or 21 lower-triangle terms read row by row, mirrored.
[[nodiscard]] std::expected<Block6, std::string> nodal_mass_from_lower(
    std::span<const double> terms);

// Local DOFs ux, uy, uz, rx, ry, rz at the origin then at the extremity; linear shapes for the
// axial, torsional and rotary terms, cubic Hermite shapes for the transverse mass.
[[nodiscard]] Block12 consistent_line_mass_block(const LineMassLaw& mu, const LineMassLaw& iota,
                                                 const LineMassLaw& riy, const LineMassLaw& riz,
                                                 double l);

// (alpha, beta) with z_i = alpha / (2 w_i) + beta w_i / 2 for the two modes (z1, w1) and
// (z2, w2): circular frequencies finite and > 0 (alpha / 2w has no value at 0), checked first,
// then damping ratios finite and >= 0. Two equal frequencies leave the pair undetermined and
// give (0, 0).
[[nodiscard]] std::expected<std::pair<double, double>, std::string> rayleigh_from_damping(
    double z1, double w1, double z2, double w2);

// Adds the Hermite mass of `law` on the DOFs (translation, rotation, translation, rotation);
// `sign` is -1 in the x-z plane, where a positive rotation lowers the deflection slope.
void add_hermite_block(Block12& block, const std::array<std::size_t, 4>& dofs,
                       const LineMassLaw& law, double l, double sign);

}  // namespace welv_analysis::dynamics
