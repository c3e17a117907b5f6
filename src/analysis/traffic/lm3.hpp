// EN 1991-2 load model 3: special vehicles placed on an influence line together with the
// accompanying load model 1 at its frequent value.
//
// On a carriageway the vehicle runs on one designated lane with the frequent UDL of that lane
// outside its footprint, and every other lane carries its frequent LM1 lane load; the lanes are
// then combined with their transverse weights as any lane placement. Without a carriageway,
// `lm3_with_lm1` sweeps a convoy of axles along the line with a uniform load outside the
// footprint. The vehicle library holds nine vehicles in tonnes and metres.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "analysis/influence/influence_line.hpp"
#include "analysis/traffic/fascicule61.hpp"
#include "analysis/traffic/traffic.hpp"
#include "analysis/traffic/traffic_error.hpp"

namespace welv_analysis::traffic {

// The library's special vehicles.
enum class SpecialVehicle : std::uint8_t {
  C1,
  C2,
  D2F1,
  D3F1,
  D3F2,
  E2F1,
  E3F1,
  E3F2,
  VS_48_GRUE,
};

// The vehicle as a pattern in tonnes and metres, offsets from its reference point: C1 and C2 are
// the exceptional convoys of the same names (three axles and a block), the D and E types blocks
// only, VS_48_GRUE four axles of 24 t.
[[nodiscard]] ConvoyPattern vehicle_pattern(SpecialVehicle vehicle);

// The same pattern with every axle load and block total times 9.81 (kN).
[[nodiscard]] ConvoyPattern vehicle_pattern_kn(SpecialVehicle vehicle);

// The frequent values of load model 1: UDL x 0.4, tandem axles x 0.75.
inline constexpr double kPsiUdl = 0.4;
inline constexpr double kPsiTandem = 0.75;

// One special vehicle placed over a carriageway.
struct Lm3Placement {
  std::vector<Extremes> per_lane;    // unweighted: the vehicle term on its lane, LM1 frequent else
  std::vector<double> lane_weights;  // the caller's, or 1.0 each
  double max = 0.0;                  // weighted totals
  double min = 0.0;
  Extremes vehicle_term;  // the vehicle with the frequent UDL of its own lane
};

// The vehicle `pattern` (kN) on the one lane listed in `vs_lanes`, with the frequent LM1 of class
// `class_index` on the carriageway: lane 0 carries the lane-1 loads, lane 1 the lane-2 loads and
// so on, whichever lane holds the vehicle; on the vehicle's lane only its frequent UDL remains,
// outside the footprint widened by half of `clearance` at each end. Checks in this order: an empty
// `vs_lanes` (NotHeld); each index, in list order, below the lane count (LaneCountMismatch, the
// index + 1 as the requested count); more than one index (MultipleVsLanes); weights in a number
// other than the lanes' (WeightCount); class 3 (NotHeld).
[[nodiscard]] std::expected<Lm3Placement, TrafficError> lm3_custom(
    const InfluenceLine& line, const Carriageway& carriageway,
    const ConvoyPattern& pattern, std::span<const std::uint64_t> vs_lanes,
    double clearance, std::uint8_t class_index, std::optional<std::span<const double>> weights,
    std::size_t steps);

// lm3_custom's checks of `vs_lanes` against the carriageway, the first three in its order: a
// caller that holds the weights unconverted runs them before it counts the weights.
[[nodiscard]] std::expected<void, TrafficError> lm3_check_lanes(
    const Carriageway& carriageway, std::span<const std::uint64_t> vs_lanes);

// The vehicle swept along the line in max(steps, 1) increments, from its front on the line's
// start to its rear on the line's end, with the uniform load q on the zones of matching sign
// outside its footprint widened by clearance / 2 at each end. Axles by their ordinates, blocks of
// positive length by the direct integral of the line over their extent. (0, 0) for an empty line
// or an empty pattern. Runs on the calling thread.
[[nodiscard]] Extremes lm3_vehicle_lane_extreme(const InfluenceLine& line,
                                                const ConvoyPattern& pattern,
                                                std::size_t steps, double clearance, double q);


// A convoy of axles swept as `InfluenceLine::moving_load_extreme` sweeps it, with the uniform load
// `lm1_q_freq` on the zones of matching sign outside the footprint widened by clearance / 2 at
// each end. (0, 0) without axles or on an empty line. The positions are evaluated on the worker
// pool and reduced in position order: the result does not depend on the thread count.
[[nodiscard]] Extremes lm3_with_lm1(const InfluenceLine& line, std::span<const Axle> axles,
                                    std::size_t steps, double clearance, double lm1_q_freq);

}  // namespace welv_analysis::traffic
