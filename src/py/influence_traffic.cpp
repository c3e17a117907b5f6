// InfluenceLine: the traffic load models of EN 1991-2 with their values built in (road LM1 to
// LM4, railway LM71 with its dynamic factor, SW/0 and SW/2 as patterns, the unloaded train) and
// the lane placements over a carriageway or over EN notional lanes. Each method is a thin binding
// over the engine's placements on the line the object owns; railway errors are raised through
// railway_err and traffic errors with their text, without a prefix.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/traffic/fascicule61.hpp"
#include "analysis/traffic/lm3.hpp"
#include "analysis/traffic/railway.hpp"
#include "analysis/traffic/traffic.hpp"
#include "py/binding.hpp"
#include "py/carriageway.hpp"
#include "py/influence.hpp"
#include "py/railway_functions.hpp"
#include "py/traffic_results.hpp"

namespace welv {

namespace {

using namespace welv::bind;
namespace tr = welv_analysis::traffic;
using welv_analysis::Axle;
using welv_analysis::Extremes;
using welv_analysis::InfluenceLine;
using AxleArg = std::tuple<double, double>;             // (offset, load)
using SegmentArg = std::tuple<double, double, double>;  // (start, length, total)
using LaneLoadArg = std::tuple<double, std::vector<AxleArg>>;  // (udl, axles)
using Weights = std::optional<DeferredList<double>>;

// `name` is the argument's name as the Python caller sees it. The LM3 methods pass
// "vehicle_axles", so their messages name that list and not "axles".
std::vector<Axle> axles_of(const std::vector<AxleArg>& axles, std::string_view name = "axles") {
  return finite_axles(name, axles);
}

// The label is fixed, since the methods that take segments all call the argument `segments`.
std::vector<welv_analysis::traffic::Segment> segments_of(
    const std::vector<SegmentArg>& segments) {
  return finite_segments("segments", segments);
}

// This and no_segments are passed by address as the defaults of worst_placement. An omitted list
// therefore means no such loads, leaving the uniform load to act alone.
std::vector<AxleArg> no_axles() { return {}; }
std::vector<SegmentArg> no_segments() { return {}; }

// (q·P, q·N): a uniform load on the zones of its sign, the pair kept in this order.
Pair udl_pair(const InfluenceLine& line, double q) {
  // The same rule as udl_extreme, shared by LM1, LM4 and the unloaded train. With areas 20 and -5,
  // q = 27 gives (540, -135).
  const welv_analysis::SignedAreas a = line.signed_integrals();
  return {q * a.positive, q * a.negative};
}

// Multiplies both values by one factor without sorting them again, so the larger stays first as
// long as the factor is not negative. A factor of 1.5 turns (120, -40) into (180, -60).
Pair scaled(Pair p, double factor) { return {p.first * factor, p.second * factor}; }

// The common end of the carriageway placements: a TrafficError becomes a Python exception, and a
// result is wrapped for Python. Taking the expected by rvalue lets the placement be moved out.
PyGoverningPlacement governing(std::expected<tr::GoverningPlacement, tr::TrafficError>&& r) {
  return PyGoverningPlacement{unwrap(std::move(r))};
}

// Adds two independent parts, the uniform load on the zones of one sign and the tandem at its
// worst position. They can be added because the extent of the uniform load does not depend on
// where the tandem stands.
constexpr auto lm1 = method<PyInfluenceLine>(
    "lm1", Access::Shared,
    "EN 1991-2 LM1 on one lane: the tandem of two axles of `qk_axle`·`alpha_q_axle` kN,\n"
    "`axle_spacing` m apart, slid in `steps` increments, plus the UDL `qk`·`alpha_q` kN/m on the\n"
    "adverse zones, where it adds to the effect sought: the zones of positive ordinates for the\n"
    "maximum, of negative ones for the minimum. Returns `(max, min)`.",
    [](const PyInfluenceLine& l, double qk, double alpha_q, double qk_axle, double alpha_q_axle,
       double axle_spacing, std::uint64_t steps) {
      // The adjusted load of one axle, not of the whole tandem: 300 with a factor of 0.9 gives 270
      // on each axle.
      const double q = qk_axle * alpha_q_axle;
      // The first axle is the reference at offset 0, the second stands one spacing further. The
      // spacing is checked here because this array is built without finite_axles.
      const std::array<Axle, 2> tandem{{{0.0, q}, {finite("axle_spacing", axle_spacing), q}}};
      // The maximum and minimum are taken over the whole sweep and may belong to different tandem
      // positions.
      const Extremes t = l.line.moving_load_extreme(tandem, bounded_steps("steps", steps));
      const Pair u = udl_pair(l.line, qk * alpha_q);
      // Maximum goes with maximum and minimum with minimum: (540, -135) from the uniform load and
      // (600, -150) from the tandem give (1140, -285).
      return Pair{u.first + t.max, u.second + t.min};
    },
    arg<double>("qk"), arg<double>("alpha_q"), arg<double>("qk_axle"),
    arg<double>("alpha_q_axle"), arg<double>("axle_spacing"), arg<std::uint64_t>("steps", 1000));

constexpr auto lm2 = method<PyInfluenceLine>(
    "lm2", Access::Shared,
    "EN 1991-2 LM2: one axle of `qak`·`beta_q` kN anywhere on the line, as\n"
    "`point_load_extreme`.",
    [](const PyInfluenceLine& l, double qak, double beta_q) {
      // Uses the point-load rule, so the pair is put in order again if the product is negative,
      // which the uniform-load methods do not do.
      return point_load_pair(l.line, qak * beta_q);
    },
    arg<double>("qak"), arg<double>("beta_q"));

constexpr auto lm2_class = method<PyInfluenceLine>(
    "lm2_class", Access::Shared,
    "EN 1991-2 LM2 of traffic `class_` (REQUIRED, 1..6; 3 refused): one axle of βQ·400 kN with\n"
    "β = 0.8 for classes 1 and 2 and 0.56/0.36/0.15 for classes 4/5/6; `one_wheel=True` is the\n"
    "place-one-wheel branch, βQ·200 kN.",
    [](const PyInfluenceLine& l, std::uint8_t cls, bool one_wheel) {
      // The class is checked first by eurocode_class, then its factors are looked up; a failed
      // lookup is raised by unwrap.
      const tr::LmAlphas a = unwrap(tr::lm_alphas(eurocode_class(cls)));
      // The wheel branch takes half the axle load. For class 4, 0.56 × 400 gives an axle of 224 kN
      // and 0.56 × 200 a wheel of 112 kN.
      return point_load_pair(l.line, one_wheel ? a.beta_Q * 200.0 : a.beta_Q * 400.0);
    },
    arg<std::uint8_t>("class_"), arg<bool>("one_wheel", false));

constexpr auto lm3 = method<PyInfluenceLine>(
    "lm3", Access::Shared,
    "EN 1991-2 LM3: the special vehicle's axles `[(offset, load), …]` (kN, as given) slid in\n"
    "`steps` increments, alone. With the accompanying LM1 use `lm3_with_lm1`, on a carriageway\n"
    "`Carriageway.lm3`.",
    [](const PyInfluenceLine& l, const std::vector<AxleArg>& vehicle_axles, std::uint64_t steps) {
      // Bounded before the axles are converted, so the step count is the first thing reported.
      const std::uint64_t s = bounded_steps("steps", steps);
      // The vehicle's loads go in without any factor: a caller who wants one has to apply it to
      // the axles beforehand.
      return pair_of(l.line.moving_load_extreme(axles_of(vehicle_axles, "vehicle_axles"), s));
    },
    arg<std::vector<AxleArg>>("vehicle_axles"), arg<std::uint64_t>("steps", 1000));

// The uniform load depends on where the vehicle stands, since the lengthened footprint moves along
// with it. The result is therefore not the sum of `lm3` and `lm4`, whose uniform load would also
// cover the vehicle's own stretch.
constexpr auto lm3_with_lm1 = method<PyInfluenceLine>(
    "lm3_with_lm1", Access::Shared,
    "EN 1991-2 LM3 with the accompanying LM1: the vehicle's axles (kN, as given) slid in `steps`\n"
    "increments, and the frequent LM1 UDL `lm1_q_freq` kN/m on the adverse zones (those of the\n"
    "effect's sign) outside the vehicle's footprint lengthened by `clearance` m (half at each end).",
    [](const PyInfluenceLine& l, const std::vector<AxleArg>& vehicle_axles, double clearance,
       double lm1_q_freq, std::uint64_t steps) {
      const std::uint64_t s = bounded_steps("steps", steps);
      // `clearance` is the total added length, not the length at each end. Axles from 0 to 9 m
      // with a clearance of 30 m keep the uniform load off 39 m, from 15 m before the first axle
      // to 15 m after the last.
      return pair_of(tr::lm3_with_lm1(l.line, axles_of(vehicle_axles, "vehicle_axles"), s,
                                      finite("clearance", clearance), lm1_q_freq));
    },
    arg<std::vector<AxleArg>>("vehicle_axles"), arg<double>("clearance"),
    arg<double>("lm1_q_freq"), arg<std::uint64_t>("steps", 1000));

// The caller does the conversion from a surface load: 5 kN/m² on a 3 m width is passed as 15.
// lm4_worst_placement does this per lane from the carriageway.
constexpr auto lm4 = method<PyInfluenceLine>(
    "lm4", Access::Shared,
    "EN 1991-2 LM4 crowd loading: `qfk` kN/m (the crowd density times the loaded width) on the\n"
    "adverse zones, those of the effect's sign: `(qfk·P, qfk·N)`.",
    [](const PyInfluenceLine& l, double qfk) { return udl_pair(l.line, qfk); },
    arg<double>("qfk"));

constexpr auto lm71 = method<PyInfluenceLine>(
    "lm71", Access::Shared,
    "EN 1991-2 LM71, most adverse application (§6.8.1(4)P): the group of four axles of α·250 kN\n"
    "slid in `steps` increments, relieving axles omitted, plus α·80 kN/m on the sign-matched\n"
    "zones outside the group footprint ± 0,8 m. `alpha` is the §6.3.2(3)P classification factor\n"
    "— REQUIRED, no default.",
    [](const PyInfluenceLine& l, double alpha, std::uint64_t steps) {
      // The default is 2000 steps here, twice that of the road models, under the same upper limit.
      const std::uint64_t s = bounded_steps("steps", steps);
      // Railway errors leave through railway_value, while the road methods use unwrap. Keep the
      // two apart, because they word their exceptions differently.
      return pair_of(railway_value(tr::lm71_extreme(l.line, s, alpha)));
    },
    arg<double>("alpha"), arg<std::uint64_t>("steps", 2000));

constexpr auto lm71_dynamic = method<PyInfluenceLine>(
    "lm71_dynamic", Access::Shared,
    "`lm71` times the dynamic factor of the determinant length `l_phi`: Φ2 with\n"
    "`maintenance=\"careful\"`, Φ3 with `\"standard\"` (the §6.4.5.2(3)P default).",
    [](const PyInfluenceLine& l, double alpha, double l_phi, std::uint64_t steps,
       std::string_view maintenance) {
      const std::uint64_t s = bounded_steps("steps", steps);
      // The static extremes come first, so a bad `alpha` is reported before a bad `maintenance` or
      // `l_phi`, and those two are looked at only after the sweep has run.
      const Pair p = pair_of(railway_value(tr::lm71_extreme(l.line, s, alpha)));
      // Turns the Python text into the enum that selects the factor.
      const tr::TrackMaintenance m = track_maintenance(maintenance);
      // One factor scales both extremes, because it depends on the maintenance and on `l_phi` but
      // not on the position of the train.
      return scaled(p, railway_value(tr::dynamic_factor(m, l_phi)));
    },
    arg<double>("alpha"), arg<double>("l_phi"), arg<std::uint64_t>("steps", 2000),
    arg<std::string_view>("maintenance", "standard").shown_as("..."));

// Nothing in the arguments tells which train a pattern came from, so keeping to SW/0 and SW/2 is
// up to the caller; any pattern given is multiplied.
constexpr auto pattern_extreme_dynamic = method<PyInfluenceLine>(
    "pattern_extreme_dynamic", Access::Shared,
    "`pattern_extreme` times the dynamic factor of the determinant length `l_phi` (Φ2 with\n"
    "`maintenance=\"careful\"`, Φ3 with `\"standard\"`), for the **SW/0 and SW/2** static models\n"
    "(`sw0`, `sw2`). The dynamic factor must not be applied to HSLM, real or fatigue trains or to\n"
    "the unloaded train.",
    [](const PyInfluenceLine& l, const std::vector<AxleArg>& axles,
       const std::vector<SegmentArg>& segments, double l_phi, std::uint64_t steps,
       std::string_view maintenance) {
      const std::uint64_t s = bounded_steps("steps", steps);
      // The braces build the pattern from left to right, so a bad axle is reported before a bad
      // segment.
      const Pair p = pair_of(welv_analysis::traffic::pattern_extreme(
          l.line, {axles_of(axles), segments_of(segments)}, s));
      const tr::TrackMaintenance m = track_maintenance(maintenance);
      // Applied to the finished pair, after the sweep; the axle and segment loads themselves stay
      // static.
      return scaled(p, railway_value(tr::dynamic_factor(m, l_phi)));
    },
    arg<std::vector<AxleArg>>("axles"), arg<std::vector<SegmentArg>>("segments"),
    arg<double>("l_phi"), arg<std::uint64_t>("steps", 1000),
    arg<std::string_view>("maintenance", "standard").shown_as("..."));

// Fully determined by the line: it takes no arguments and sweeps nothing, as a uniform load needs
// only the two signed areas.
constexpr auto unloaded_train_extreme = method<PyInfluenceLine>(
    "unloaded_train", Access::Shared,
    "EN 1991-2 unloaded train (§6.3.4): 10.0 kN/m on the sign-matched zones. No α, and no\n"
    "dynamic factor.",
    [](const PyInfluenceLine& l) { return udl_pair(l.line, 10.0); });

constexpr auto worst_placement = method<PyInfluenceLine>(
    "worst_placement", Access::Shared,
    "**Traffic worst-case placement** of one road load system on every lane of `carriageway`:\n"
    "the UDL `udl` kN/m (required, no default) on the adverse zones (those of the effect's\n"
    "sign) plus the moving\n"
    "`axles` and `segments`, swept in `steps` increments lane by lane; each lane then adds its\n"
    "adverse part weighted by `weights` (Courbon coefficients or transverse ordinates; `None`:\n"
    "unit weights, the single-girder or box deck). Returns a `GoverningPlacement`.",
    [](const PyInfluenceLine& l, const Shared<PyCarriageway>& c, double udl,
       const std::vector<AxleArg>& axles, const std::vector<SegmentArg>& segments,
       const Weights& weights, std::uint64_t steps) {
      const std::uint64_t s = bounded_steps("steps", steps);
      // The order is axles, segments, uniform load, although `udl` comes first among the Python
      // arguments.
      const tr::LaneLoad load{axles_of(axles), segments_of(segments), udl};
      const std::size_t n = c->carriageway.lanes.size();
      // One load serves for all lanes, so the number of loads equals the number of lanes and `n`
      // stands for both.
      const auto w = counted_weights(weights, n, n);
      // The same LaneLoad is offered to each lane, which then differs from the others by its
      // weight. For loads that change from lane to lane, the per-lane variant is used below.
      return governing(tr::worst_lane_placement(l.line, c->carriageway, load, weights_of(w), s));
    },
    arg<Shared<PyCarriageway>>("carriageway"), arg<double>("udl", 0.0),
    arg<std::vector<AxleArg>>("axles", &no_axles),
    arg<std::vector<SegmentArg>>("segments", &no_segments), opt<DeferredList<double>>("weights"),
    arg<std::uint64_t>("steps", 1000));

constexpr auto lm1_worst_placement = method<PyInfluenceLine>(
    "lm1_worst_placement", Access::Shared,
    "EN 1991-2 LM1 of traffic `class_` (REQUIRED; 3 refused) on the lanes of `carriageway`, the\n"
    "loads of `Carriageway.lm1_lane_loads`, swept in `steps` increments and combined with the\n"
    "transverse `weights` (`None`: 1.0 each). Returns a `GoverningPlacement`.\n"
    "The factors (αQ1, αQi, αq1, αqi, αqr) of class 1 are (1.0, 1.0, 1.0, 1.2, 1.2), of class 2\n"
    "(0.9, 0.8, 0.7, 1.0, 1.0): class 1 puts 1.2 × 2.5 kN/m² on the lanes after the first, where\n"
    "EN 1991-2 recommends 1.0 (see `Carriageway.lm1_lane_loads`). For the recommended values,\n"
    "place your own lane loads with `worst_placement_per_lane`.",
    [](const PyInfluenceLine& l, const Shared<PyCarriageway>& c, std::uint8_t cls,
       const Weights& weights, std::uint64_t steps) {
      // The lane loads come from the same function whatever the weights are, and the class is
      // checked before the step count.
      const std::vector<tr::LaneLoad> loads =
          carriageway_lm1_loads(c->carriageway, eurocode_class(cls));
      const std::uint64_t s = bounded_steps("steps", steps);
      // Takes the number of lanes and the number of loads separately, since the loads are a list
      // of their own here.
      const auto w = counted_weights(weights, c->carriageway.lanes.size(), loads.size());
      return governing(tr::worst_lane_placement_per_lane(l.line, c->carriageway, loads,
                                                         weights_of(w), s));
    },
    arg<Shared<PyCarriageway>>("carriageway"), arg<std::uint8_t>("class_"),
    opt<DeferredList<double>>("weights"), arg<std::uint64_t>("steps", 1000));

constexpr auto lm4_worst_placement = method<PyInfluenceLine>(
    "lm4_worst_placement", Access::Shared,
    "EN 1991-2 LM4 crowd of 5.0 kN/m² on every lane of `carriageway` (5.0 × lane width kN/m on\n"
    "the adverse zones, those of the effect's sign), combined with the transverse `weights`. Returns a\n"
    "`GoverningPlacement`.",
    [](const PyInfluenceLine& l, const Shared<PyCarriageway>& c, const Weights& weights) {
      // A surface load; it becomes a load per metre of lane only when multiplied by the width
      // below.
      constexpr double kCrowd = 5.0;  // kN/m²
      std::vector<tr::LaneLoad> loads;
      for (const tr::Lane& lane : c->carriageway.lanes) {
        // A 3 m lane carries 5 × 3 = 15 kN/m. The empty lists mean no axles and no segments, so
        // each lane has its uniform load only.
        loads.push_back({{}, {}, kCrowd * lane.width});
      }
      // A uniform load has no position to sweep.
      const auto w = counted_weights(weights, c->carriageway.lanes.size(), loads.size());
      // The single step is a fixed constant, so there is no step argument to bound.
      return governing(tr::worst_lane_placement_per_lane(l.line, c->carriageway, loads,
                                                         weights_of(w), 1));
    },
    arg<Shared<PyCarriageway>>("carriageway"), opt<DeferredList<double>>("weights"));

constexpr auto worst_placement_per_lane = method<PyInfluenceLine>(
    "worst_placement_per_lane", Access::Shared,
    "The override path (a foreign national annex, LM1 of class 3): one `(udl, axles)` per lane\n"
    "of `carriageway`, in lane order, swept in `steps` increments and combined with the\n"
    "transverse `weights`. Returns a `GoverningPlacement`.",
    [](const PyInfluenceLine& l, const Shared<PyCarriageway>& c,
       const std::vector<LaneLoadArg>& lane_loads, const Weights& weights, std::uint64_t steps) {
      // Checked ahead of the loop, which copies and checks the axles of each lane.
      const std::uint64_t s = bounded_steps("steps", steps);
      std::vector<tr::LaneLoad> loads;
      loads.reserve(lane_loads.size());
      // The Python tuple starts with the uniform load but LaneLoad ends with it, hence the changed
      // order. Entry i is meant for lane i, so the list must not be sorted or filtered.
      for (const auto& [udl, axles] : lane_loads) loads.push_back({axles_of(axles), {}, udl});
      // The caller supplies the loads here, so their number may differ from the number of lanes;
      // both counts are handed on.
      const auto w = counted_weights(weights, c->carriageway.lanes.size(), loads.size());
      return governing(tr::worst_lane_placement_per_lane(l.line, c->carriageway, loads,
                                                         weights_of(w), s));
    },
    arg<Shared<PyCarriageway>>("carriageway"), arg<std::vector<LaneLoadArg>>("lane_loads"),
    opt<DeferredList<double>>("weights"), arg<std::uint64_t>("steps", 1000));

// Needs no Carriageway: the lanes are derived from the width alone. The maximum and the minimum
// each get their own numbering of the lanes, so the two values may describe different
// arrangements.
constexpr auto lm1_en_worst_placement = method<PyInfluenceLine>(
    "lm1_en_worst_placement", Access::Shared,
    "EN 1991-2 LM1 of traffic `class_` (REQUIRED; 3 refused) on fixed 3.0 m notional lanes plus a\n"
    "residual area (`en_notional_lanes`) of the `roulable_width` m between kerbs or restraints\n"
    "(below 3.0 m refused): the lane numbers 1, 2 and 3 go, separately for the maximum and the\n"
    "minimum, to the notional lanes where they are most adverse, the others carry the remaining\n"
    "load. `weights` are per notional lane. Returns an `EnLm1Placement`.\n"
    "The factors (αQ1, αQi, αq1, αqi, αqr) of class 1 are (1.0, 1.0, 1.0, 1.2, 1.2), of class 2\n"
    "(0.9, 0.8, 0.7, 1.0, 1.0): class 1 puts 1.2 × 2.5 kN/m² on the lanes after the first and on\n"
    "the residual area, where EN 1991-2 recommends 1.0. On a 35-45-35 m girder with 11 m between\n"
    "kerbs (three lanes and 2 m of residual area) that is 3.7 % more sagging moment at mid-span\n"
    "of the central span and 5.5 % more hogging moment at a pier. No class gives the recommended\n"
    "values; with unit weights, sum them lane by lane: `lm1(27, 1, 300, 1, 1.2)` on lane 1,\n"
    "`lm1(7.5, 1, 200, 1, 1.2)` and `lm1(7.5, 1, 100, 1, 1.2)` on lanes 2 and 3 (3 m wide),\n"
    "`lm4(7.5)` on each further lane and `lm4(2.5 × residual width)` on the residual area.",
    [](const PyInfluenceLine& l, double roulable_width, std::uint8_t cls, const Weights& weights,
       std::uint64_t steps) {
      // Class, width and steps are checked in this order, and the first bad one is reported.
      const std::uint8_t index = eurocode_class(cls);
      // A width of 11 m holds three lanes of 3 m, which leaves 11 - 9 = 2 m of residual area.
      const tr::EnNotionalLanes lanes = unwrap(tr::en_notional_lanes(roulable_width));
      const std::uint64_t s = bounded_steps("steps", steps);
      // One weight per notional lane, so three for 11 m; the residual area does not add to the
      // count the caller must match.
      const auto w = counted_weights(weights, lanes.count, lanes.count);
      // Wrapped directly and not through governing, because the result is of another type.
      return PyEnLm1Placement{
          unwrap(tr::en_lm1_worst_placement(l.line, lanes, index, weights_of(w), s))};
    },
    arg<double>("roulable_width"), arg<std::uint8_t>("class_"),
    opt<DeferredList<double>>("weights"), arg<std::uint64_t>("steps", 1000));

}  // namespace

// The span stays valid after the return because the array is static. It carries no closing null
// entry: type_object for the influence line copies these entries and adds the end itself. A new
// traffic method becomes visible in Python only when it is listed here.
std::span<const PyMethodDef> influence_line_traffic_methods() {
  static const PyMethodDef methods[] = {
      method_def<lm1>(),
      method_def<lm2>(),
      method_def<lm2_class>(),
      method_def<lm3>(),
      method_def<lm3_with_lm1>(),
      method_def<lm4>(),
      method_def<lm71>(),
      method_def<lm71_dynamic>(),
      method_def<pattern_extreme_dynamic>(),
      method_def<unloaded_train_extreme>(),
      method_def<worst_placement>(),
      method_def<lm1_worst_placement>(),
      method_def<lm4_worst_placement>(),
      method_def<worst_placement_per_lane>(),
      method_def<lm1_en_worst_placement>(),
  };
  return methods;
}

}  // namespace welv
