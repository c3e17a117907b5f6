// Small dense mass blocks a user adds to a model's consistent mass: the 6 x 6 nodal block of a
// point mass fixed off the node, the 6 x 6 block of a lower half-matrix list, the check that a
// 6 x 6 block given as it is can be a nodal mass, and the 12 x 12 local consistent mass of a bar
// whose densities vary along it; and the Rayleigh damping C = alpha M + beta K that gives two
// modes their damping ratios. Nothing here touches a model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <variant>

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

// Why a 6 x 6 block (rows and columns dx, dy, dz, rx, ry, rz) cannot be the mass of a node. A
// nodal mass gives every motion of the node a kinetic energy >= 0: its entries are finite, each
// mass and inertia on the diagonal is >= 0, the block is symmetric and positive semi-definite.
// Entries are named [row][column] from 0.
struct MassBlockFault {
  struct NotFinite {
    std::size_t row;
    std::size_t col;
    double value;
  };
  struct NegativeDiagonal {
    std::size_t dof;
    double value;
  };
  // Entry [row][col] below the diagonal departs from its mirror [col][row] by more than rounding.
  struct Asymmetric {
    std::size_t row;
    std::size_t col;
    double value;
    double mirror;
  };
  // A coupling beyond sqrt(M[row][row] M[col][col]): the two DOFs moving together, one against
  // the other, would have a negative kinetic energy.
  struct CouplingAboveMasses {
    std::size_t row;
    std::size_t col;
    double value;
    double bound;
  };
  // The leading rows 0 .. rows - 1 are not semi-definite together, though every pair of them is:
  // `eigenvalue` is their smallest once the block is scaled to a unit diagonal.
  struct NotSemiDefinite {
    std::size_t rows;
    double eigenvalue;
  };
  std::variant<NotFinite, NegativeDiagonal, Asymmetric, CouplingAboveMasses, NotSemiDefinite>
      kind;
};

// The fault's text, naming the entry (or the rows) and the rule; the caller says whose block.
[[nodiscard]] std::string to_string(const MassBlockFault& fault);

// `block` made exactly symmetric (each pair of mirror entries replaced by its mean), or the first
// fault in this order: every entry finite (the lower triangle row by row, each entry before its
// mirror), the diagonal >= 0, the block symmetric to
// rounding, each coupling within its two diagonal entries, the whole block positive
// semi-definite. Rounding is judged in the units of the block's own diagonal, so the verdict does
// not depend on the units of masses and inertias.
[[nodiscard]] std::expected<Block6, MassBlockFault> checked_mass_block(const Block6& block);

// [[m I, -m [d]x], [m [d]x, J - m [d]x [d]x]] with J = diag(j): a mass and inertias >= 0 and an
// offset, all finite, and a block within the range of doubles, else the text of the first fault.
[[nodiscard]] std::expected<Block6, std::string> eccentric_point_mass(
    double m, const std::array<double, 3>& d, const std::array<double, 3>& j);

// 6 (translations only) or 21 lower-triangle terms read row by row, mirrored; a block that
// `checked_mass_block` refuses is refused with its text.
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
