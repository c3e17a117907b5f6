// Minimum and maximum that ignore NaN operands: an extreme over cases, states
// or load positions is never poisoned by one undefined value.
#pragma once

#include <cmath>

namespace welv_common {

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
