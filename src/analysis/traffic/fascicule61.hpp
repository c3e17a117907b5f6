// Moving-load patterns of point axles and uniformly loaded blocks (the convoy form of road and
// railway load models), placed on an influence line for their extreme effect, and the convoys of
// the French road-bridge loads (Fascicule 61 Titre II) that are built as such patterns.
//
// The placements are unit-free: loads and lengths are in whatever units the pattern and the
// line were built in. The convoys are in tonnes (force) and metres.
#pragma once

#include <cstddef>
#include <vector>

#include "analysis/influence/influence_line.hpp"

namespace welv_analysis::traffic {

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

// The exceptional-convoy types, nominal loads (no factor applied): C1 and C2 (three axles and a
// block), D3F1, D3F2, E2F1, E3F1 and E3F2 (blocks only).
[[nodiscard]] ConvoyPattern cv_c1();
[[nodiscard]] ConvoyPattern cv_c2();
[[nodiscard]] ConvoyPattern cv_d3f1();
[[nodiscard]] ConvoyPattern cv_d3f2();
[[nodiscard]] ConvoyPattern cv_e2f1();
[[nodiscard]] ConvoyPattern cv_e3f1();
[[nodiscard]] ConvoyPattern cv_e3f2();

// A file of two Bc trucks (axles of 6, 12 and 12 t at 0, 4.5 and 6 m), the second truck's front
// axle at `front_axle_distance` raised to 10.5 m, the length one truck occupies (a NaN distance
// gives 10.5).
[[nodiscard]] ConvoyPattern bc_convoy(double front_axle_distance);

}  // namespace welv_analysis::traffic
