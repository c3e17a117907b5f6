// Consistent Winkler foundation matrices of a bar, in local axes: uniform along the bar or by
// consecutive zones.
#pragma once

#include <span>

#include "elements/types.hpp"

namespace welv_model {
struct SoilProps;
struct SoilZone;
}  // namespace welv_model

namespace welv_elements {

// Adds k * (consistent Hermite matrix) of one bending plane for a uniform modulus k over length L;
// sign is the plane sign (+1 x-y, -1 x-z). Also serves the consistent transverse mass.
void add_foundation_block(Mat12& k, PlaneDofs dofs, double modulus, double length, double sign);

// Foundation matrix of a bar bedded uniformly along its whole length.
[[nodiscard]] Mat12 foundation_stiffness_uniform(const welv_model::SoilProps& soil, double length);

// Adds the Hermite block of one plane integrated over [a, b] (absolute abscissae, clamped to
// [0, L]); nothing when the modulus is 0 or the interval is empty.
void add_foundation_block_zone(Mat12& k, PlaneDofs dofs, double modulus, double length,
                               double sign, double a, double b);

// Foundation matrix of one zone [a, b] (clamped to [0, L]; empty adds nothing).
[[nodiscard]] Mat12 foundation_stiffness_zone(const welv_model::SoilProps& soil, double length,
                                              double a, double b);

// Sum of the zone matrices, each zone running from the previous zone's x_end (0 for the first)
// to its own x_end.
[[nodiscard]] Mat12 foundation_stiffness_zones(std::span<const welv_model::SoilZone> zones,
                                               double length);

}  // namespace welv_elements
