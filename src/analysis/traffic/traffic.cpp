#include "analysis/traffic/traffic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "common/extremes.hpp"
#include "common/interrupt.hpp"

namespace welv_analysis::traffic {

using welv_common::nan_max;
using welv_common::nan_min;

namespace {

std::unexpected<TrafficError> fail(TrafficError::Kind kind) {
  return std::unexpected(TrafficError{std::move(kind)});
}

// floor(v) as a count: 0 for NaN and below 1, the largest count beyond 64 bits (a conversion
// of such a double would be undefined).
std::uint64_t count_of(double v) {
  const double f = std::floor(v);
  if (!(f >= 1.0)) return 0;
  constexpr double kBeyond = 18446744073709551616.0;  // 2^64
  if (f >= kBeyond) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

// A list of n items, or std::bad_alloc when no memory could hold it (the vector itself would
// report a length error, which is not a memory failure).
template <class T>
std::vector<T> list_of(std::uint64_t n, const T& item) {
  std::vector<T> out;
  if (n > out.max_size()) throw std::bad_alloc();
  out.assign(static_cast<std::size_t>(n), item);
  return out;
}

struct ClassRow {
  bool held = false;
  LmAlphas alphas;
  double residual = 0.0;  // 2.5 x alpha_qr, written out: the products are exact
};

// The traffic classes 1 to 6; class 3 has no factors held.
constexpr std::array<ClassRow, kClassCount> kClasses{{
    {true, {1.0, 1.0, 1.0, 1.2, 1.2, 0.8}, 3.0},
    {true, {0.9, 0.8, 0.7, 1.0, 1.0, 0.8}, 2.5},
    {false, {}, 0.0},
    {true, {0.32, 0.48, 0.58, 2.09, 2.09, 0.56}, 5.225},
    {true, {0.2, 0.3, 0.36, 1.3, 1.3, 0.36}, 3.25},
    {true, {0.06, 0.09, 0.21, 0.76, 0.76, 0.15}, 1.9},
}};

const ClassRow& class_row(std::uint8_t class_index) { return kClasses.at(class_index); }

std::vector<double> weights_or_ones(std::optional<std::span<const double>> weights,
                                    std::size_t n) {
  if (weights) return {weights->begin(), weights->end()};
  return list_of<double>(n, 1.0);
}

}  // namespace

std::expected<Carriageway, TrafficError> make_carriageway(std::vector<std::int64_t> carried_bars,
                                                          BridgeClass bridge_class,
                                                          double chargeable_width) {
  const double w = chargeable_width;
  if (!(std::isfinite(w) && w > 0.0)) return fail(TrafficError::WidthNotPositive{w});
  if (w > kMaxWidth) return fail(TrafficError::WidthAboveBound{w, kMaxWidth, kMaxLanes});
  std::uint64_t n = 0;
  double b = 0.0;
  if (w >= 5.0 && w < 6.0) {
    // Between 5 and 6 m floor(w/3) would give one lane too wide for one file of traffic.
    n = 2;
    b = w / 2.0;
  } else {
    n = count_of(w / 3.0);
    b = w / static_cast<double>(n);
  }
  std::vector<Lane> lanes = list_of<Lane>(n, Lane{});
  const double half_span = (static_cast<double>(n) - 1.0) * 0.5;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    lanes[i] = {i, b, (static_cast<double>(i) - half_span) * b};
  }
  return Carriageway{std::move(carried_bars), std::move(lanes), w, bridge_class};
}

Extremes worst_on(const LaneLoad& load, const InfluenceLine& line, std::size_t steps) {
  const SignedAreas a = line.signed_integrals();
  if (load.axles.empty() && load.segments.empty()) {
    return {load.udl * a.positive, load.udl * a.negative};
  }
  const Extremes c =
      pattern_extreme(line, {load.axles, load.segments}, steps);
  return {load.udl * a.positive + c.max, load.udl * a.negative + c.min};
}

Extremes adverse_part(double weight, Extremes lane) {
  const double e = weight * lane.max;
  const double c = weight * lane.min;
  // nan_max / nan_min drop a NaN product, and a NaN left over loses against 0.
  return {nan_max(0.0, nan_max(e, c)), nan_min(0.0, nan_min(e, c))};
}

Extremes combine_lanes(std::span<const double> weights, std::span<const Extremes> per_lane) {
  Extremes total;
  for (std::size_t i = 0; i < per_lane.size(); ++i) {
    const Extremes part = adverse_part(weights[i], per_lane[i]);
    total.max += part.max;
    total.min += part.min;
  }
  return total;
}

std::expected<GoverningPlacement, TrafficError> worst_lane_placement_per_lane(
    const InfluenceLine& line, const Carriageway& carriageway, std::span<const LaneLoad> loads,
    std::optional<std::span<const double>> weights, std::size_t steps) {
  const std::size_t n = carriageway.lanes.size();
  if (n == 0) return fail(TrafficError::NoLane{carriageway.chargeable_width});
  if (loads.size() != n) return fail(TrafficError::WeightCount{n, loads.size()});
  if (weights && weights->size() != loads.size()) {
    return fail(TrafficError::WeightCount{loads.size(), weights->size()});
  }
  GoverningPlacement out;
  out.lane_weights = weights_or_ones(weights, n);
  out.per_lane.reserve(n);
  for (const LaneLoad& load : loads) out.per_lane.push_back(worst_on(load, line, steps));
  const Extremes total = combine_lanes(out.lane_weights, out.per_lane);
  out.max = total.max;
  out.min = total.min;
  return out;
}

std::expected<GoverningPlacement, TrafficError> worst_lane_placement(
    const InfluenceLine& line, const Carriageway& carriageway, const LaneLoad& load,
    std::optional<std::span<const double>> weights, std::size_t steps) {
  const std::vector<LaneLoad> loads(carriageway.lanes.size(), load);
  return worst_lane_placement_per_lane(line, carriageway, loads, weights, steps);
}

// ---------------------------------------------------------------- EN 1991-2 load model 1

TrafficError class_3_not_held() {
  return {TrafficError::NotHeld{
      "EN 1991-2 LM1 class 3",
      "its adjustment factors alpha_Q/alpha_q/beta, which are not built in for class 3"}};
}

std::expected<LmAlphas, TrafficError> lm_alphas(std::uint8_t class_index) {
  const ClassRow& row = class_row(class_index);
  if (!row.held) return std::unexpected(class_3_not_held());
  return row.alphas;
}

std::expected<double, TrafficError> residual_intensity(std::uint8_t class_index) {
  const ClassRow& row = class_row(class_index);
  if (!row.held) return std::unexpected(class_3_not_held());
  return row.residual;
}

double lm1_density_factor(std::uint8_t class_index, std::size_t lanes, double chargeable_width) {
  if (class_index < 3) return 1.0;
  if (!(chargeable_width > 0.0)) return 1.0;
  return 3.0 * static_cast<double>(lanes) / chargeable_width;
}

std::vector<LaneLoad> lm1_lane_loads_from_alphas(const LmAlphas& alphas,
                                                 std::span<const double> widths,
                                                 double density) {
  std::vector<LaneLoad> out;
  out.reserve(widths.size());
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const double b = widths[i];
    double q = 0.0;
    LaneLoad load;
    if (i == 0) {
      q = 300.0 * alphas.alpha_Q1;
      load.udl = b * ((alphas.alpha_q1 * 9.0) * density);
    } else {
      q = (i == 1 ? 200.0 : i == 2 ? 100.0 : 0.0) * alphas.alpha_Qi;
      load.udl = b * ((alphas.alpha_qi * 2.5) * density);
    }
    // Only an axle load of exactly 0 leaves the tandem out: a NaN one stays visible.
    if (q != 0.0) load.axles = {{0.0, q}, {1.2, q}};
    out.push_back(std::move(load));
  }
  return out;
}

std::expected<EnNotionalLanes, TrafficError> en_notional_lanes(double roulable_width) {
  const double w = roulable_width;
  if (!std::isfinite(w) || w < kNotionalLaneWidth) {
    return fail(TrafficError::BelowNotionalLane{w, kNotionalLaneWidth});
  }
  if (w > kMaxWidth) return fail(TrafficError::WidthAboveBound{w, kMaxWidth, kMaxLanes});
  if (w < kOneLaneLimit) return EnNotionalLanes{w, 1, kNotionalLaneWidth, w - kNotionalLaneWidth};
  if (w < kTwoLaneLimit) {
    const double lane = w / 2.0;
    return EnNotionalLanes{w, 2, lane, w - 2.0 * lane};
  }
  const std::uint64_t n = count_of(w / kNotionalLaneWidth);
  return EnNotionalLanes{w, n, kNotionalLaneWidth,
                         w - kNotionalLaneWidth * static_cast<double>(n)};
}

namespace {

// The LM1 loads of the first `count` notional lanes and of the residual area.
EnLm1Loads en_loads(const EnNotionalLanes& lanes, const LmAlphas& alphas, std::uint64_t count) {
  EnLm1Loads out;
  out.lanes = lm1_lane_loads_from_alphas(alphas, list_of(count, lanes.lane_width), 1.0);
  out.residual.udl = (alphas.alpha_qr * 2.5) * lanes.residual_width;
  return out;
}

}  // namespace

std::expected<EnLm1Loads, TrafficError> en_lm1_loads(const EnNotionalLanes& lanes,
                                                     std::uint8_t class_index) {
  const auto alphas = lm_alphas(class_index);
  if (!alphas) return std::unexpected(alphas.error());
  return en_loads(lanes, *alphas, lanes.count);
}

std::expected<EnLm1Placement, TrafficError> en_lm1_worst_placement(
    const InfluenceLine& line, const EnNotionalLanes& lanes, std::uint8_t class_index,
    std::optional<std::span<const double>> weights, std::size_t steps) {
  const std::uint64_t n = lanes.count;
  if (weights && weights->size() != n) return fail(TrafficError::WeightCount{n, weights->size()});
  const auto alphas = lm_alphas(class_index);
  if (!alphas) return std::unexpected(alphas.error());
  const double intensity = *residual_intensity(class_index);
  // Only lane numbers 1 to 3 carry loads of their own: the other lanes' loads are not built.
  const std::size_t m = std::min<std::size_t>(n, kMaxLaneNumbers);
  const EnLm1Loads loads = en_loads(lanes, *alphas, m);

  EnLm1Placement out;
  out.lane_weights = weights_or_ones(weights, n);
  const std::vector<double>& w = out.lane_weights;
  std::array<Extremes, kMaxLaneNumbers> numbered{};
  for (std::size_t d = 0; d < m; ++d) numbered[d] = worst_on(loads.lanes[d], line, steps);
  // A position without a lane number carries the remaining-lane load.
  const Extremes remaining = worst_on(LaneLoad{{}, {}, intensity * lanes.lane_width}, line, steps);
  const Extremes residual = worst_on(loads.residual, line, steps);

  // As if every position were a remaining lane; the residual area beside the lane whose weight
  // makes it most adverse.
  Extremes base;
  for (std::size_t p = 0; p < n; ++p) {
    const Extremes part = adverse_part(w[p], remaining);
    base.max += part.max;
    base.min += part.min;
    const Extremes r = adverse_part(w[p], residual);
    out.residual.max = nan_max(out.residual.max, r.max);
    out.residual.min = nan_min(out.residual.min, r.min);
  }

  // What placing lane number d at position p adds over a remaining lane there.
  std::vector<std::vector<double>> gain_max(m, list_of(n, 0.0));
  std::vector<std::vector<double>> gain_min(m, list_of(n, 0.0));
  for (std::size_t p = 0; p < n; ++p) {
    const Extremes rest = adverse_part(w[p], remaining);
    for (std::size_t d = 0; d < m; ++d) {
      const Extremes part = adverse_part(w[p], numbered[d]);
      gain_max[d][p] = part.max - rest.max;
      gain_min[d][p] = part.min - rest.min;
    }
  }
  std::vector<bool> used = list_of(n, false);
  const auto best_max = best_lane_assignment(gain_max, n, m, 0, used, true);
  const auto best_min = best_lane_assignment(gain_min, n, m, 0, used, false);

  out.max = (base.max + out.residual.max) + best_max.total;
  out.min = (base.min + out.residual.min) + best_min.total;
  auto numbering = [&](const LaneAssignment& a) {
    std::vector<std::int64_t> at = list_of<std::int64_t>(n, 0);
    for (std::size_t d = 0; d < m; ++d) {
      if (a.position[d]) at[*a.position[d]] = static_cast<std::int64_t>(d + 1);
    }
    return at;
  };
  out.max_numbering = numbering(best_max);
  out.min_numbering = numbering(best_min);
  return out;
}

LaneAssignment best_lane_assignment(std::span<const std::vector<double>> gains,
                                    std::size_t positions, std::size_t lane_numbers,
                                    std::size_t current, std::vector<bool>& used, bool maximise) {
  if (current >= lane_numbers) return {};
  // Lane number `current` placed nowhere is the first candidate, so it wins every tie.
  LaneAssignment best =
      best_lane_assignment(gains, positions, lane_numbers, current + 1, used, maximise);
  for (std::size_t p = 0; p < positions; ++p) {
    // Outside the innermost level: a stop leaves a meaningless best, which its caller drops.
    if (current + 1 < lane_numbers && welv_common::interrupt_requested()) return best;
    if (used[p]) continue;
    used[p] = true;
    LaneAssignment candidate =
        best_lane_assignment(gains, positions, lane_numbers, current + 1, used, maximise);
    used[p] = false;
    candidate.total += gains[current][p];
    candidate.position[current] = p;
    // Strict comparisons: a later equal total, or a NaN one, never replaces the best.
    if (maximise ? candidate.total > best.total : candidate.total < best.total) {
      best = candidate;
    }
  }
  return best;
}

}  // namespace welv_analysis::traffic
