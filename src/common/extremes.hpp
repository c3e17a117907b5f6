// Minimum and maximum that ignore NaN operands: an extreme over cases, states
// or load positions is never poisoned by one undefined value.
#pragma once

#include <cmath>
#include <limits>

namespace welv_common {

// The smallest positive normal double (2^-1022): the floor of a scale that a change or a residual
// is divided by, so that a zero scale gives a finite ratio.
inline constexpr double kTiny = std::numeric_limits<double>::min();

// The smaller of a and b; NaN only when both are NaN.
inline double nan_min(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

// The larger of a and b; NaN only when both are NaN.
inline double nan_max(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b > a ? b : a;
}

}  // namespace welv_common
