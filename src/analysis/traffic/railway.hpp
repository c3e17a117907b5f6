// The railway load models of EN 1991-2 (kN, kN/m, metres): load model 71 with its most adverse
// application on an influence line and its finite-tail pattern, SW/0, SW/2, the unloaded train,
// the HSLM-A universal trains and the HSLM-B chart, and the dynamic factors Phi2 and Phi3.
//
// Patterns are `ConvoyPattern` values, placed on a line by
// `pattern_extreme`. Every check is made before anything is computed; the first that
// fails is returned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "analysis/influence/influence_line.hpp"
#include "analysis/traffic/fascicule61.hpp"
#include "analysis/traffic/railway_error.hpp"

namespace welv_analysis::traffic {

// The classification factors alpha of load model 71 (and SW/0), ascending. A factor is accepted
// only when it equals one of these doubles exactly: 1.0000001 is not 1.0.
inline constexpr std::array<double, 8> kLm71Alphas{0.75, 0.83, 0.91, 1.0, 1.1, 1.21, 1.33, 1.46};

[[nodiscard]] bool is_classification_factor(double alpha);

// One universal train of HSLM-A: axle load P (kN), bogie axle spacing d, coach length D (m) and
// M, the number of coaches between the power cars (the intermediate coaches N of the code's
// table plus the two end coaches), so that the train has 2M + 10 axles.
struct HslmATrain {
  double p = 0.0;
  double d = 0.0;
  double coach = 0.0;
  std::uint64_t m = 0;
};

// Trains A1 to A10; the row is the train number minus 1.
inline constexpr std::array<HslmATrain, 10> kHslmA{{
    {170.0, 2.0, 18.0, 20},
    {200.0, 3.5, 19.0, 19},
    {180.0, 2.0, 20.0, 18},
    {190.0, 3.0, 21.0, 17},
    {170.0, 2.0, 22.0, 16},
    {180.0, 2.0, 23.0, 15},
    {190.0, 2.0, 24.0, 15},
    {190.0, 2.5, 25.0, 14},
    {210.0, 2.0, 26.0, 13},
    {210.0, 2.0, 27.0, 13},
}};

// HSLM-B: n point forces of 170 kN at spacing d.
struct HslmB {
  std::uint64_t n = 0;
  double d = 0.0;
};

// Which dynamic factor a track's maintenance calls for: Phi2 for careful maintenance, Phi3 for
// standard maintenance.
enum class TrackMaintenance : std::uint8_t { Careful, Standard };

// The most adverse application of load model 71 on a line: four axles of 250 alpha kN at 1.6 m
// slid over the line in max(steps, 1) increments, from where the last axle stands on x[0] to
// where the first leaves x[last]; an axle that relieves is left off, and 80 alpha kN/m loads the
// zones of matching sign outside the axle group widened by 0.8 m at each end. The distributed
// load alone is a candidate of its own. (0, 0) for an empty line once alpha is accepted.
[[nodiscard]] std::expected<Extremes, RailwayError> lm71_extreme(const InfluenceLine& line,
                                                                 std::size_t steps, double alpha);

// Load model 71 with finite tails of length `tail` starting 0.8 m outside the end axles: axles of
// 250 alpha at 0, 1.6, 3.2, 4.8 and blocks of 80 alpha kN/m. Checks alpha, then the length.
[[nodiscard]] std::expected<ConvoyPattern, RailwayError> lm71_pattern(double alpha, double tail);

// SW/0: two blocks of 133 alpha kN/m over 15 m with a 5.3 m gap.
[[nodiscard]] std::expected<ConvoyPattern, RailwayError> sw0(double alpha);

// SW/2: two blocks of 150 kN/m over 25 m with a 7 m gap (no classification factor).
[[nodiscard]] ConvoyPattern sw2();

// The unloaded train: one block of 10 kN/m over `length`.
[[nodiscard]] std::expected<ConvoyPattern, RailwayError> unloaded_train(double length);

// The axles of HSLM-A train `row` + 1 (row 0..9): the leading power car, M + 1 bogies, the
// trailing power car, every axle carrying P. A row above 9 gives an empty pattern.
[[nodiscard]] ConvoyPattern hslm_a(std::uint8_t row);

// (n, d) of the HSLM-B chart row nearest to the span (a tie goes to the shorter chart span);
// spans outside 1 <= L < 7, NaN included, are refused.
[[nodiscard]] std::expected<HslmB, RailwayError> hslm_b_nd(double span);

// HSLM-B as a pattern: n axles of 170 kN at 0, d, 2d, ...
[[nodiscard]] std::expected<ConvoyPattern, RailwayError> hslm_b(double span);

// Phi2 = 1.44 / (sqrt(L) - 0.2) + 0.82 within [1.0, 1.67] and Phi3 = 2.16 / (sqrt(L) - 0.2) +
// 0.73 within [1.0, 2.0], for a determinant length L = l_phi > 0 and at most 1000 m (a length
// in mm, a NaN or an infinity is refused by that range).
[[nodiscard]] std::expected<double, RailwayError> phi2(double l_phi);
[[nodiscard]] std::expected<double, RailwayError> phi3(double l_phi);
[[nodiscard]] std::expected<double, RailwayError> dynamic_factor(TrackMaintenance maintenance,
                                                                 double l_phi);

}  // namespace welv_analysis::traffic
