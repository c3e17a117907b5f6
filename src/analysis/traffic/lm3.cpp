/*
 * Finds the extreme effect of a special vehicle on an influence line together with reduced LM1
 * loads around it. lm3_custom checks its input, builds and scales the lane loads, sweeps the
 * vehicle over its own lane, takes the worst effect on the other lanes and combines them by
 * weight. lm3_with_lm1 is a separate route for axles alone, with a shared prefix and parallel
 * positions. Neither route converts units, so a pattern in tonnes has to go through
 * vehicle_pattern_kn before it meets loads in kN.
 */
#include "analysis/traffic/lm3.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/extremes.hpp"
#include "common/interrupt.hpp"
#include "common/parallel.hpp"

namespace welv_analysis::traffic {

using welv_common::nan_max;
using welv_common::nan_min;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Tonnes to kN.
constexpr double kGravity = 9.81;

// Leaves the value type open, so the same call serves functions returning std::expected of void or
// of Lm3Placement.
std::unexpected<TrafficError> fail(TrafficError::Kind kind) {
  return std::unexpected(TrafficError{std::move(kind)});
}

}  // namespace

// A value outside the enumerators falls through to an empty pattern, for which the sweep returns
// (0, 0).
ConvoyPattern vehicle_pattern(SpecialVehicle vehicle) {
  switch (vehicle) {
    case SpecialVehicle::C1:
      return cv_c1();
    case SpecialVehicle::C2:
      return cv_c2();
    case SpecialVehicle::D2F1:
      // The same block is written out in convoy_d2f1 of fascicule61_tables.cpp, which is local to
      // that file, so a change to one has to be repeated in the other.
      return {{}, {{0.0, 21.7, 245.0}}};
    case SpecialVehicle::D3F1:
      return cv_d3f1();
    case SpecialVehicle::D3F2:
      return cv_d3f2();
    case SpecialVehicle::E2F1:
      return cv_e2f1();
    case SpecialVehicle::E3F1:
      return cv_e3f1();
    case SpecialVehicle::E3F2:
      return cv_e3f2();
    case SpecialVehicle::VS_48_GRUE:
      return {{{0.0, 24.0}, {1.65, 24.0}, {3.68, 24.0}, {5.33, 24.0}}, {}};
  }
  return {};
}

// Scales a copy, and only the forces: offsets and lengths stay in metres. A 12 t axle becomes
// 117.72 kN. Applying the factor again to the result would count it twice.
ConvoyPattern vehicle_pattern_kn(SpecialVehicle vehicle) {
  ConvoyPattern p = vehicle_pattern(vehicle);
  for (Axle& a : p.axles) a.load *= kGravity;
  for (Segment& s : p.segments) s.total *= kGravity;
  return p;
}

std::expected<void, TrafficError> lm3_check_lanes(const Carriageway& carriageway,
                                                  std::span<const std::uint64_t> vs_lanes) {
  const std::size_t n = carriageway.lanes.size();
  if (vs_lanes.empty()) {
    return fail(TrafficError::NotHeld{
        "EN 1991-2 LM3",
        "at least one designated VS lane (vs_lanes is empty); the special vehicle must run on a "
        "named carriageway lane"});
  }
  for (const std::uint64_t lane : vs_lanes) {
    // Written as the lane count the index would need, so the text compares it with the derived
    // count (an index of the largest value is reported as 0, its count wrapping).
    if (lane >= n) {
      return fail(
          TrafficError::LaneCountMismatch{carriageway.chargeable_width, n, lane + 1});
    }
  }
  // Tested last, so a bad index is reported before the number of lanes: {0, 9} on three lanes
  // gives LaneCountMismatch. Repeats count as well, so {0, 0} is refused as two lanes. Success
  // therefore means exactly one index, below n.
  if (vs_lanes.size() > 1) return fail(TrafficError::MultipleVsLanes{vs_lanes.size()});
  return {};
}

std::expected<Lm3Placement, TrafficError> lm3_custom(const InfluenceLine& line,
                                                     const Carriageway& carriageway,
                                                     const ConvoyPattern& pattern,
                                                     std::span<const std::uint64_t> vs_lanes,
                                                     double clearance, std::uint8_t class_index,
                                                     std::optional<std::span<const double>> weights,
                                                     std::size_t steps) {
  const std::size_t n = carriageway.lanes.size();
  const double w = carriageway.chargeable_width;
  if (auto held = lm3_check_lanes(carriageway, vs_lanes); !held) {
    return std::unexpected(std::move(held.error()));
  }
  if (weights && weights->size() != n) return fail(TrafficError::WeightCount{n, weights->size()});
  const auto alphas = lm_alphas(class_index);
  if (!alphas) return std::unexpected(alphas.error());

  // The lane check above guarantees that this element exists and that v is below n.
  const std::size_t v = vs_lanes.front();
  // Tonnage classes spread their UDL over 3 m per lane.
  const double density =
      class_index < 3 || !(w > 0.0) ? 1.0 : (static_cast<double>(n) / w) * 3.0;
  // Widths keep the carriageway's order, so one index means the same lane in loads, per_lane and
  // lane_weights.
  std::vector<double> widths;
  widths.reserve(n);
  for (const Lane& lane : carriageway.lanes) widths.push_back(lane.width);
  std::vector<LaneLoad> loads = lm1_lane_loads_from_alphas(*alphas, widths, density);
  // This has to come before q and worst_on read the loads, as both need the frequent values. A UDL
  // of 9 becomes 3.6.
  for (LaneLoad& load : loads) {
    load.udl *= kPsiUdl;
    for (Axle& a : load.axles) a.load *= kPsiTandem;
  }
  // A UDL that would relieve the vehicle's lane is not applied (a NaN one neither).
  const double q = loads[v].udl > 0.0 ? loads[v].udl : 0.0;

  Lm3Placement out;
  out.vehicle_term = lm3_vehicle_lane_extreme(line, pattern, steps, clearance, q);
  out.per_lane.reserve(n);
  for (std::size_t l = 0; l < n; ++l) {
    // The vehicle's lane reuses the term already swept, and the tandem axles in loads[v] are left
    // out of it.
    out.per_lane.push_back(l == v ? out.vehicle_term : worst_on(loads[l], line, steps));
  }
  if (weights) {
    out.lane_weights.assign(weights->begin(), weights->end());
  } else {
    out.lane_weights.assign(n, 1.0);
  }
  // Weights enter only here. The entries of per_lane stay unweighted, so a reader must not take
  // their plain sum for the total.
  const Extremes total = combine_lanes(out.lane_weights, out.per_lane);
  out.max = total.max;
  out.min = total.min;
  return out;
}

Extremes lm3_vehicle_lane_extreme(const InfluenceLine& line, const ConvoyPattern& pattern,
                                  std::size_t steps, double clearance, double q) {
  const std::vector<double>& x = line.x;
  if (x.empty() || (pattern.axles.empty() && pattern.segments.empty())) return {};
  // Starting from 0 puts the reference point inside the footprint as well as the sweep: a lone
  // axle at 5 gives a footprint from 0 to 5, and q stays off all of it.
  double lo = 0.0, hi = 0.0;
  for (const Axle& a : pattern.axles) {
    lo = nan_min(lo, a.offset);
    hi = nan_max(hi, a.offset);
  }
  for (const Segment& s : pattern.segments) {
    lo = nan_min(lo, s.start);
    hi = nan_max(hi, s.start + s.length);
  }
  const std::size_t n = std::max<std::size_t>(steps, 1);
  // From the pattern's front on the line's start to its rear on the line's end.
  const double first = x.front() - hi;
  // With one block from 0 to 21.7 on a line from 0 to 20, s runs from -21.7 to 20, and 100 steps
  // are 0.417 each.
  const double step = ((x.back() - lo) - first) / static_cast<double>(n);
  const double half = clearance * 0.5;
  Extremes out{-kInf, kInf};
  for (std::size_t k = 0; k <= n; ++k) {
    // A stop leaves meaningless extremes, which its caller drops.
    if (k % welv_common::kPollEvery == 0 && welv_common::interrupt_requested()) break;
    const double s = first + step * static_cast<double>(k);
    double e = 0.0;
    for (const Axle& a : pattern.axles) e += a.load * line.il_at(a.offset + s);
    for (const Segment& b : pattern.segments) {
      // Skips a zero or NaN length before the division by it.
      if (!(b.length > 0.0)) continue;
      const double a = b.start + s;
      // The intensity comes from the block's full length, while the integral covers only the part
      // on the line. With 10 m of a 21.7 m block of 245 on the line, about 112.9 of it acts. The
      // integral walks the line's segments again for each block and position, so the cost grows
      // with all three.
      e += b.total / b.length * il_integral_between(line, a, a + b.length);
    }
    // The excluded stretch moves with the vehicle: for s = 2, a footprint from 0 to 5.33 and a
    // clearance of 10, it runs from -3 to 12.33.
    const SignedAreas outside = line.signed_integrals_excluding(lo + s - half, s + hi + half);
    // The vehicle's effect enters both extremes with its own sign, and q adds only the areas that
    // push each one further. An effect of 10 with q = 2 and outside areas of 3 and -1 gives 16 and
    // 8.
    out.max = nan_max(out.max, e + q * outside.positive);
    out.min = nan_min(out.min, e + q * outside.negative);
  }
  return out;
}


namespace {

// Positions per parallel task, at least: the pool halves a range only while it is longer than
// the grain, so a grain of 2m - 1 leaves pieces of m or more.
constexpr std::size_t kMinPositionsPerTask = 256;

}  // namespace

Extremes lm3_with_lm1(const InfluenceLine& line, std::span<const Axle> axles, std::size_t steps,
                      double clearance, double lm1_q_freq) {
  const std::vector<double>& x = line.x;
  if (axles.empty() || x.empty()) return {};
  // As in the other sweep, the extent includes the reference point at 0, and it sets both the
  // travel and the stretch kept free of the uniform load.
  double e = 0.0, g = 0.0;
  for (const Axle& a : axles) {
    e = welv_common::nan_max(e, a.offset);
    g = welv_common::nan_min(g, a.offset);
  }
  const std::size_t n = std::max<std::size_t>(steps, 1);
  const double start = x.front() - e;
  const double d = ((x.back() - g) - start) / static_cast<double>(n);
  const double half = clearance * 0.5;
  // One prefix for every position: the area outside the footprint costs two binary searches.
  const IlPrefix prefix(line);
  // The n + 1 positions include both ends of the travel. Each one derives s from k alone and
  // writes nothing shared, so the order of evaluation does not matter; a running sum for s would
  // break that. With a grain of 511, a range of 512 splits into two of 256, while 511 stay whole.
  const auto pairs = welv_common::parallel_map_stoppable(
      n + 1,
      [&](std::size_t k) {
        const double s = static_cast<double>(k) * d + start;
        double effect = 0.0;
        for (const Axle& a : axles) effect += a.load * line.il_at(a.offset + s);
        const SignedAreas outside = prefix.signed_integrals_excluding(g + s - half, s + e + half);
        return Extremes{effect + lm1_q_freq * outside.positive,
                        effect + lm1_q_freq * outside.negative};
      },
      2 * kMinPositionsPerTask - 1);
  // The reduction starts once the map has returned. From infinite starts, a convoy whose effects
  // are all negative keeps a negative maximum instead of 0.
  Extremes out{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  for (const Extremes& p : pairs) {
    out.max = welv_common::nan_max(out.max, p.max);
    out.min = welv_common::nan_min(out.min, p.min);
  }
  return out;
}

}  // namespace welv_analysis::traffic
