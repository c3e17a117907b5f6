// The three-dimensional cable element between two anchor points of a frame:
// the planar catenary solved in the vertical plane of the chord, its anchor
// forces in global axes and its tangent blocks.
#pragma once

#include <array>
#include <expected>

#include "cable/cable_error_fwd.hpp"
#include "cable/kernel.hpp"

namespace welv_cable {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;  // [row][column]
using Mat6 = std::array<std::array<double, 6>, 6>;

struct CableElementForces {
  Vec3 force1{};  // the force the cable exerts on anchor 1, global axes
  Vec3 force2{};  // ... on anchor 2
  Vec3 e_h{};     // unit horizontal chord direction (z component 0)
  Vec3 e_n{};     // unit horizontal normal of the cable's vertical plane, (-e_h.y, e_h.x, 0)
  double lh = 0.0;  // horizontal chord length
  CableEndForces planar;

  // ∂(force on anchor 1)/∂(position of anchor 2), which is also
  // -∂(force on anchor 1)/∂(position of anchor 1).
  [[nodiscard]] Mat3 k_node() const;

  // [[K, -K], [-K, K]] with K = k_node(): the tangent of the anchor resisting
  // forces (the negated anchor forces) with respect to the anchor
  // displacements, rows and columns anchor 1 x, y, z then anchor 2 x, y, z.
  [[nodiscard]] Mat6 k_pair() const;
};

// Solves the cable of length L0 whose anchors are at p1 and p2 (global
// coordinates, z up).
std::expected<CableElementForces, CableError> solve_cable_element(
    const Vec3& p1, const Vec3& p2, const CatenaryOptions& options, double l0, double ea,
    double w);

}  // namespace welv_cable
