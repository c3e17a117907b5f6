// The Resal correction of the web shear of a variable-depth girder: inclined flanges carry part
// of the shear, delta_v = Σ tan α · (A σ), and the web carries the rest.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "thinwall/wall_graph.hpp"

namespace welv_thinwall {

struct ResalFlange {
  double area = 0.0;
  double tan_alpha = 0.0;
  double sigma = 0.0;  // normal stress at the flange centroid, tension positive
};

struct ResalCorrection {
  double delta_v = 0.0;
  double v_web = 0.0;
  std::optional<double> factor;  // delta_v / v_applied; nothing when v_applied is zero
};

// Checks in order: v_applied, then per flange its area, slope and stress, then delta_v; each
// non-finite one is NonFiniteResal with its label.
[[nodiscard]] std::expected<ResalCorrection, ThinWallError> resal(
    double v_applied, const std::vector<ResalFlange>& flanges);

}  // namespace welv_thinwall
