// Moving-load patterns of point axles and uniformly loaded blocks (the convoy form of road and
// railway load models), placed on an influence line for their extreme effect.
//
// The placements are unit-free: loads and lengths are in whatever units the pattern and the
// line were built in.
#pragma once

#include <cstddef>
#include <vector>

#include "analysis/influence_line.hpp"

namespace welv_analysis::fascicule61 {

// A block covering [reference + start, reference + start + length] that carries the force
// `total` spread uniformly.
struct Segment {
  double start = 0.0;
  double length = 0.0;
  double total = 0.0;
};

// Axles at offsets from the pattern's travelling reference point, plus uniformly loaded blocks.
// A plain value; nothing validates it.
struct ConvoyPattern {
  std::vector<Axle> axles;
  std::vector<Segment> segments;
};

// The pattern slid over the line in max(steps, 1) equal increments, from where its foremost point
// reaches x[0] to where its rearmost point leaves x[last]: axles by their ordinates, each block of
// positive length by the exact signed integral of the line over its extent (never split to load
// one sign only). Without blocks this is `moving_load_extreme`, with its parallel evaluation;
// with blocks the positions run in order on the calling thread. (0, 0) for an empty line.
[[nodiscard]] Extremes pattern_extreme(const InfluenceLine& line, const ConvoyPattern& pattern,
                                       std::size_t steps);

// The integral of the line over [a, b] within its extent, with no split by sign: 0 when a >= b
// or below two points; a NaN bound leaves that side open.
[[nodiscard]] double il_integral_between(const InfluenceLine& line, double a, double b);

}  // namespace welv_analysis::fascicule61
