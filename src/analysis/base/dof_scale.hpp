// The scale of each free DOF that makes the acceptance tests of the solves (the static gate, the
// convergence tests of the iterative drivers) judge the same thing in any consistent units.
//
// Lengths taken in a unit L times smaller and forces in a unit F times smaller multiply a force
// by F, a moment by F L, a translation by L, a rotation by nothing, and the diagonal stiffness
// d_i by F / L at a translation, by F L at a rotation. Weighted by its DOF's diagonal, every entry
// comes out in the one unit sqrt(F L): a force or a moment as r_i / sqrt(d_i), a translation or a
// rotation as u_i sqrt(d_i). Largest entries of such vectors, and their ratios, are what the
// tests judge: the ratio of two of them is the same number in every system of units, and each
// equation counts at the scale of its own stiffness (the equilibrated system D^-1/2 K D^-1/2,
// whose diagonal is 1), not by the size the caller's units happen to give its rows. In N and mm
// the moments of a frame are a thousand times its forces, and a test on the raw largest residual
// hears the rotation rows alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace welv_assembly {
struct DofMap;
}  // namespace welv_assembly

namespace welv_solver {
struct CscMatrix;
}  // namespace welv_solver

namespace welv_analysis {

struct DofScale {
  std::vector<double> force;   // 1 / sqrt(d_i), per free equation
  std::vector<double> motion;  // sqrt(d_i)
};

// The scale of free equations whose diagonal stiffnesses are `diagonal`, `rotation[i]` telling
// whether equation i is a rotation. A diagonal that is not finite and > 0 (a DOF the stiffness the
// scale is taken from leaves without one) takes the largest diagonal of the equations of its kind,
// which share its unit; 1 when no equation of its kind has one.
[[nodiscard]] DofScale dof_scale(std::span<const double> diagonal,
                                 std::span<const std::uint8_t> rotation);

// Per free equation of `dofs`, in equation order: 1 for a rotation, 0 for a translation.
[[nodiscard]] std::vector<std::uint8_t> rotation_equations(const welv_assembly::DofMap& dofs);

// The scale of the free equations of `dofs` from the stiffness `k` over them.
[[nodiscard]] DofScale dof_scale(const welv_solver::CscMatrix& k,
                                 const welv_assembly::DofMap& dofs);

// max_i |v_i| w_i over the shorter of the two lengths (0 for none), NaN as soon as a term is
// NaN: a measure that is not a number never passes for a small one.
[[nodiscard]] double scaled_max(std::span<const double> v, std::span<const double> w);

// A correction that changes the answer by no more than this, relative to the answer (both in
// the scaled measure), has stopped changing it: the next iterate repeats the same solve up to
// rounding, and no tolerance below what rounding leaves in the answer can be met by iterating.
inline constexpr double kSettledCorrection = 8.0 * std::numeric_limits<double>::epsilon();

}  // namespace welv_analysis
