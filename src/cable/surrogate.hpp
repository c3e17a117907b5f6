// The linear surrogate of a sagging cable: Ernst's equivalent chord stiffness,
// the elastic stiffness EA/Lc in series with the sag stiffness 12·H³/(w²·Lc³).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "cable/cable_error.hpp"
#include "cable/kernel.hpp"

namespace welv_cable {

// Above this sag parameter chi = w·Lc/H the surrogate's relative error bound
// chi²/10 exceeds 1e-3.
inline constexpr double kChiLimit = 0.1;

// Attached when the surrogate is no longer accurate.
struct SurrogateNote {
  std::string text;
  double chi = 0.0;
  double limit = kChiLimit;
  double error_bound = 0.0;  // chi²/10
};

struct SurrogateStiffness {
  std::optional<SurrogateNote> note;
  double k_comb = 0.0;
  double k_ea = 0.0;   // EA/Lc
  double k_sag = 0.0;  // 12·H³/(w²·Lc³), +inf for a weightless cable
  double chi = 0.0;    // w·Lc/H, 0 for a weightless cable
  CableRegime regime = CableRegime::LinearSurrogate;
};

// The combined chord stiffness of a cable of chord length Lc, rigidity EA and
// weight w under the horizontal tension H.
std::expected<SurrogateStiffness, CableError> k_comb(double ea, double lc, double w, double h);

}  // namespace welv_cable
