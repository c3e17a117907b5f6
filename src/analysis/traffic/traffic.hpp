// Road traffic placed on an influence line across the lanes of a carriageway.
//
// A carriageway is divided into lanes by its chargeable width (Fascicule 61 Titre II). Each lane
// carries a lane load: a uniform line load on the zones of the line whose sign helps the extreme
// sought, plus a moving pattern of axles and blocks. The per-lane extremes are combined across
// the carriageway with transverse weights (Courbon coefficients or transverse ordinates from the
// caller): a lane adds only its adverse weighted part, so a lane that cannot worsen the total is
// left unloaded. The EN 1991-2 load model 1 is built here per traffic class, on the lanes of a
// carriageway or on the EN notional lanes, where the lane numbers 1, 2 and 3 go to the positions
// that make the total most adverse, found by an exhaustive search.
//
// Units: metres, kN, kN/m and kN/m²; effects are in kN times the unit of the line. Every check is
// made before anything is computed, in the order each function states; the first that fails is
// returned. Lines and carriageways are only read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "analysis/influence/influence_line.hpp"
#include "analysis/traffic/fascicule61.hpp"
#include "analysis/traffic/traffic_error.hpp"

namespace welv_analysis::traffic {

// One lane across a carriageway: its 0-based position, its width and the signed offset of its
// centre line from the carriageway axis (increasing with the index).
struct Lane {
  std::uint64_t index = 0;
  double width = 0.0;
  double centre = 0.0;
};

struct Carriageway {
  std::vector<std::int64_t> carried_bars;  // the bars the carriageway rides on, never looked up
  std::vector<Lane> lanes;                  // across the carriageway
  double chargeable_width = 0.0;
  BridgeClass bridge_class = BridgeClass::Premiere;
};

// The most lanes a carriageway is laid out with, and the width that gives them (m): a deck of
// a kilometre carries a few hundred; the exhaustive lane search over 1000 notional lanes takes
// some seconds, and its work grows as the cube of the count.
inline constexpr std::uint64_t kMaxLanes = 1000;
inline constexpr double kMaxWidth = 3000.0;

// The carriageway of chargeable width w: 5 <= w < 6 gives two lanes of w/2, any other width
// floor(w/3) lanes of w/n, centred symmetrically about the axis. A width below 3 m gives no lane
// and is accepted (the lane placements refuse such a carriageway). A width that is not finite
// and > 0 fails with WidthNotPositive, one above kMaxWidth with WidthAboveBound.
[[nodiscard]] std::expected<Carriageway, TrafficError> make_carriageway(
    std::vector<std::int64_t> carried_bars, BridgeClass bridge_class, double chargeable_width);

// The load of one lane: moving axles and blocks (a pattern, as ConvoyPattern) and a
// uniform line load `udl` on every zone of the line whose sign helps the extreme sought.
struct LaneLoad {
  std::vector<Axle> axles;
  std::vector<Segment> segments;
  double udl = 0.0;
};

// (udl x positive area + pattern max, udl x negative area + pattern min); the udl alone when the
// lane load has no axle and no block.
[[nodiscard]] Extremes worst_on(const LaneLoad& load, const InfluenceLine& line,
                                std::size_t steps);

// What one lane of weight w and unweighted extremes `lane` adds to the carriageway's totals: the
// larger of w x max and w x min when positive, and the smaller when negative, else 0. A negative
// weight thus turns the lane's relieving extreme adverse. A NaN product gives way to the other;
// a NaN that remains counts as 0.
[[nodiscard]] Extremes adverse_part(double weight, Extremes lane);

// The weighted totals of per-lane extremes, summed in lane order from lane 0. `weights` and
// `per_lane` have the same length.
[[nodiscard]] Extremes combine_lanes(std::span<const double> weights,
                                     std::span<const Extremes> per_lane);

// One road load system placed lane by lane.
struct GoverningPlacement {
  std::vector<double> lane_weights;  // one per lane: the caller's, or 1.0 each
  std::vector<Extremes> per_lane;    // unweighted extremes of each lane
  double max = 0.0;                  // weighted totals
  double min = 0.0;
};

// Each lane loaded with its own lane load, then combined. Checks in this order: a carriageway
// without a lane (NoLane); a number of lane loads other than the lane count
// (WeightCount{lanes, loads}); weights given in a number other than the lane loads'
// (WeightCount{loads, weights}).
[[nodiscard]] std::expected<GoverningPlacement, TrafficError> worst_lane_placement_per_lane(
    const InfluenceLine& line, const Carriageway& carriageway, std::span<const LaneLoad> loads,
    std::optional<std::span<const double>> weights, std::size_t steps);

// The same lane load on every lane of the carriageway.
[[nodiscard]] std::expected<GoverningPlacement, TrafficError> worst_lane_placement(
    const InfluenceLine& line, const Carriageway& carriageway, const LaneLoad& load,
    std::optional<std::span<const double>> weights, std::size_t steps);

// ---------------------------------------------------------------- EN 1991-2 load model 1

// The adjustment factors of one traffic class: tandems of lane 1 and of lanes 2 and 3, UDL of
// lane 1, of lanes 2 and further, and of the remaining lanes and residual area, and the LM2 axle
// factor held with the class.
struct LmAlphas {
  double alpha_Q1 = 0.0;
  double alpha_Qi = 0.0;
  double alpha_q1 = 0.0;
  double alpha_qi = 0.0;
  double alpha_qr = 0.0;
  double beta_Q = 0.0;
  bool operator==(const LmAlphas&) const = default;
};

// Traffic classes are addressed by index 0..5 for the classes 1..6: 1 and 2 the EN classes, 3 a
// class whose factors are not held, 4, 5 and 6 the tonnage classes of 19 t, 12 t and 3.5 t. An
// index above 5 is a caller's error (std::out_of_range).
inline constexpr std::uint8_t kClassCount = 6;

// The factors of a class; class 3 (index 2) fails with NotHeld.
[[nodiscard]] std::expected<LmAlphas, TrafficError> lm_alphas(std::uint8_t class_index);

// The NotHeld error of class 3.
[[nodiscard]] TrafficError class_3_not_held();

// The load of a lane that carries no lane number, and of the residual area, in kN/m²: 2.5 x
// alpha_qr of the class (3.0, 2.5, 5.225, 3.25, 1.9), held as literal values. Class 3 fails as in
// lm_alphas.
[[nodiscard]] std::expected<double, TrafficError> residual_intensity(std::uint8_t class_index);

// The factor that spreads a tonnage-class UDL over 3 m per lane: 3n / w for the classes 4, 5 and
// 6 (n lanes on the chargeable width w; 1 when w is not > 0), 1 for the others.
[[nodiscard]] double lm1_density_factor(std::uint8_t class_index, std::size_t lanes,
                                        double chargeable_width);

// The LM1 lane loads of lanes of the given widths, in lane order, UDL scaled by `density`: lane 1
// a tandem of 300 alpha_Q1 and 9 alpha_q1 kN/m²; lanes 2 and 3 tandems of 200 and 100 alpha_Qi;
// every lane after the first 2.5 alpha_qi kN/m². The two axles of a tandem are 1.2 m apart; a
// tandem of 0 kN is left out. No lane load has blocks.
[[nodiscard]] std::vector<LaneLoad> lm1_lane_loads_from_alphas(const LmAlphas& alphas,
                                                               std::span<const double> widths,
                                                               double density);

// The EN division of a roulable width w into notional lanes: below 5.4 m one lane of 3 m, from
// 5.4 m to 6 m two lanes of w/2, beyond floor(w/3) lanes of 3 m; the rest is the residual area.
struct EnNotionalLanes {
  double roulable_width = 0.0;
  std::uint64_t count = 0;
  double lane_width = 0.0;
  double residual_width = 0.0;  // w - count x lane_width
};

// The smallest notional lane and the end of the one-lane and two-lane bands (m).
inline constexpr double kNotionalLaneWidth = 3.0;
inline constexpr double kOneLaneLimit = 5.4;
inline constexpr double kTwoLaneLimit = 6.0;

// A width that is not finite or below 3 m fails with BelowNotionalLane, one above kMaxWidth with
// WidthAboveBound.
[[nodiscard]] std::expected<EnNotionalLanes, TrafficError> en_notional_lanes(
    double roulable_width);

// The LM1 loads of a class on notional lanes: one lane load per notional lane in lane-number
// order (the first is lane 1), and the residual area's UDL. Class 3 fails with NotHeld.
struct EnLm1Loads {
  std::vector<LaneLoad> lanes;
  LaneLoad residual;
};

[[nodiscard]] std::expected<EnLm1Loads, TrafficError> en_lm1_loads(const EnNotionalLanes& lanes,
                                                                   std::uint8_t class_index);

// LM1 on notional lanes: which lane number stands at each position for the maximum and for the
// minimum (1, 2 or 3; 0 for a position loaded as a remaining lane), the totals and the part of
// the residual area, which the totals include.
struct EnLm1Placement {
  std::vector<double> lane_weights;
  std::vector<std::int64_t> max_numbering;
  std::vector<std::int64_t> min_numbering;
  double max = 0.0;
  double min = 0.0;
  Extremes residual;
};

// Every notional lane is first loaded as a remaining lane; then the lane numbers 1 to
// min(n, 3) are placed where their gain over that base is best, separately for the maximum and
// the minimum, and the residual area beside the lane whose weight makes it most adverse. Checks
// in this order: weights given in a number other than the notional lanes' (WeightCount); class 3
// (NotHeld).
[[nodiscard]] std::expected<EnLm1Placement, TrafficError> en_lm1_worst_placement(
    const InfluenceLine& line, const EnNotionalLanes& lanes, std::uint8_t class_index,
    std::optional<std::span<const double>> weights, std::size_t steps);

// The exhaustive search of the lane numbers' positions.
inline constexpr std::size_t kMaxLaneNumbers = 3;

// A total gain and the position of each lane number (none where the number is not placed).
struct LaneAssignment {
  double total = 0.0;
  std::array<std::optional<std::size_t>, kMaxLaneNumbers> position;
};

// The best placement of the lane numbers `current` .. `lane_numbers` - 1 (at most 3) on the
// positions not marked in `used`, by `gains[d][p]`, the gain of lane number d at position p.
// For each lane number in turn the option of placing it nowhere is evaluated first, then each
// free position in ascending order, and a candidate replaces the best only when its total is
// strictly greater (`maximise`) or strictly smaller: a tie keeps "nowhere" and then the lowest
// position, and a NaN total never wins. Cost (n + 1)^m for n positions and m lane numbers.
// `used` is restored before returning.
[[nodiscard]] LaneAssignment best_lane_assignment(std::span<const std::vector<double>> gains,
                                                  std::size_t positions, std::size_t lane_numbers,
                                                  std::size_t current, std::vector<bool>& used,
                                                  bool maximise);

}  // namespace welv_analysis::traffic
