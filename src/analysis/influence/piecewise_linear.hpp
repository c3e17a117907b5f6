// Helpers shared by the operations on sampled piecewise-linear functions (influence lines and
// surfaces, load patterns placed on them).
#pragma once

#include <cstddef>
#include <span>

namespace welv_analysis {

// Segments shorter than the double machine epsilon count as zero-length: a jump, read by its
// left ordinate.
inline constexpr double kSegmentEps = 2.220446049250313e-16;

// The number of abscissae strictly below `x` for a non-decreasing list, by halving a window that
// starts at the whole list (its start moves to the midpoint when x is above the midpoint's
// abscissa). 0 for a NaN x. On a list out of order the answer is still below the list's length
// whenever x is not above the last abscissa, so callers can index the next point.
inline std::size_t count_below(std::span<const double> xs, double x) {
  std::size_t size = xs.size();
  if (size == 0) return 0;
  std::size_t base = 0;
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t mid = base + half;
    if (xs[mid] < x) base = mid;
    size -= half;
  }
  return base + (xs[base] < x ? 1 : 0);
}

}  // namespace welv_analysis
