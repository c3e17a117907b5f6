// Tension control: the unstrained length at which a cable of given chord,
// rigidity and weight reaches a target tension.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>

#include "cable/cable_error.hpp"
#include "cable/kernel.hpp"

namespace welv_cable {

// The tension to reach: the horizontal tension H, or the tension magnitude
// at end 1 (T1) or at end 2 (T2).
struct TensionTarget {
  enum class Kind : std::uint8_t { H, T1, T2 };
  Kind kind = Kind::H;
  double value = 0.0;
};

// L0 on the taut branch where the measured tension equals the target, with
// the cable solved at that length.
std::expected<std::pair<double, CableEndForces>, CableError> solve_tension_control(
    const TensionTarget& target, const CatenaryOptions& options, double dx, double dz,
    double ea, double w);

}  // namespace welv_cable
