// Helpers shared by the operations on sampled piecewise-linear functions (influence lines and
// surfaces, load patterns placed on them).
#pragma once

#include <cstddef>
#include <span>

#include "analysis/influence/influence_line.hpp"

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

// Adds to `a` the trapezoid of width w between ordinates c and e, split by sign: a segment whose
// ordinates change sign is cut at its zero crossing, at g = c / (c - e) x w from its left end.
// A segment with both ordinates 0 adds 0 to the positive side; NaN ordinates reach both sides.
inline void add_signed_segment(double w, double c, double e, SignedAreas& a) {
  if (c >= 0.0 && e >= 0.0) {
    a.positive += w * (c + e) / 2.0;
  } else if (c <= 0.0 && e <= 0.0) {
    a.negative += w * (c + e) / 2.0;
  } else {
    const double g = c / (c - e) * w;
    if (c > 0.0) {
      a.positive += g * c / 2.0;
      a.negative += (w - g) * e / 2.0;
    } else {
      a.negative += g * c / 2.0;
      a.positive += (w - g) * e / 2.0;
    }
  }
}

}  // namespace welv_analysis
