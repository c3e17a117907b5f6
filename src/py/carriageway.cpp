// Carriageway: its lanes, the LM1 factors and lane loads of a traffic class, the LM3 placements;
// and Model.add_carriageway, which builds one without reading or changing the model.
#include "py/carriageway.hpp"

#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "analysis/traffic/lm3.hpp"
#include "py/binding.hpp"
#include "py/fascicule61_functions.hpp"
#include "py/influence.hpp"
#include "py/model.hpp"
#include "py/road_functions.hpp"
#include "py/traffic_results.hpp"

namespace welv {

namespace tr = welv_analysis::traffic;
using welv_analysis::Axle;
using welv_analysis::traffic::ConvoyPattern;

std::uint8_t eurocode_class(std::uint8_t value) {
  // Zero has to be stopped here: the subtraction below would give -1, which becomes 255 as a
  // `uint8_t`, an index far outside the class range.
  if (value < 1 || value > tr::kClassCount) {
    bind::raise_value_error(fmt::format(
        "EN 1991-2 traffic class must be 1, 2, 3 (EN/Setra) or 4, 5, 6 (tonnage "
        "19t/12t/3.5t) (got {}); the class is required - no default",
        unsigned{value}));
  }
  // Class 1 becomes index 0 and class 6 index 5. The functions that take a class index expect this
  // result, so passing them the public number would select the factors of the next class.
  return static_cast<std::uint8_t>(value - 1);
}

std::vector<tr::LaneLoad> carriageway_lm1_loads(const tr::Carriageway& carriageway,
                                                std::uint8_t class_index) {
  // The factors are unwrapped before anything else, so a class without any, such as class 3 (index
  // 2), raises here and no lane is looked at.
  const tr::LmAlphas alphas = bind::unwrap(tr::lm_alphas(class_index));
  std::vector<double> widths;
  widths.reserve(carriageway.lanes.size());
  // The widths keep the order of the lanes, which decides the loads: the first entry gets the lane
  // 1 values.
  for (const tr::Lane& lane : carriageway.lanes) widths.push_back(lane.width);
  // The factor is computed from the number of lanes and the whole width, so a single value serves
  // all lanes. For traffic class 1 on 10 m, lane 2 is 3.333 m wide and carries 2.5 × 1.2 × 3.333 =
  // 10 kN/m.
  const double density = tr::lm1_density_factor(class_index, carriageway.lanes.size(),
                                                carriageway.chargeable_width);
  return tr::lm1_lane_loads_from_alphas(alphas, widths, density);
}

std::optional<std::vector<double>> counted_weights(
    const std::optional<bind::DeferredList<double>>& weights, std::uint64_t lanes,
    std::uint64_t loads) {
  // No weights and an empty list are different inputs: the first stays `nullopt`, while an empty
  // list for 3 lanes with 3 loads is refused below as 0 weights against 3.
  if (!weights) return std::nullopt;
  // With 3 lanes, 3 loads and 2 weights the refusal comes from here. With 3 lanes and 2 loads the
  // test is passed over even if the weights are also wrong, so that the engine can report the
  // problem it meets first. A sequence without a known length passes as well.
  if (const auto n = bind::length_of(*weights); n && lanes > 0 && loads == lanes && *n != lanes) {
    bind::raise_value_error(
        to_string(tr::TrafficError{tr::TrafficError::WeightCount{lanes, *n}}));
  }
  return bind::items_of(*weights, "weights");
}

static std::optional<std::vector<double>> lm3_weights(
    const tr::Carriageway& carriageway, std::span<const std::uint64_t> vs_lanes,
    const std::optional<bind::DeferredList<double>>& weights) {
  // Without weights there is no count to compare, so the lane checks are left to the engine call
  // that follows.
  if (!weights) return std::nullopt;
  // The lane checks come before the weight count in the engine; the count is then read by len()
  // so that a list of the wrong length is refused before any item is converted.
  bind::unwrap(tr::lm3_check_lanes(carriageway, vs_lanes));
  // The count is that of the carriageway, not of the lanes the vehicle occupies: on 3 lanes with
  // the vehicle on `[0]`, 3 weights are needed.
  const std::uint64_t lanes = carriageway.lanes.size();
  if (const auto n = bind::length_of(*weights); n && *n != lanes) {
    bind::raise_value_error(
        to_string(tr::TrafficError{tr::TrafficError::WeightCount{lanes, *n}}));
  }
  return bind::items_of(*weights, "weights");
}

namespace {

using namespace welv::bind;
using AxleArg = std::tuple<double, double>;             // (offset, load)
using BlockArg = std::tuple<double, double, double>;    // (start, length, total)
using LaneLoadOut = std::tuple<double, std::vector<AxleArg>>;

// The default of `lanes` is given as a function because a vector that owns heap memory cannot be
// stored in the `constexpr` method objects below. It stands for the first lane, counted from 0.
std::vector<std::uint64_t> first_lane() { return {0}; }

// The pattern of a vehicle given in tonnes, in kN.
ConvoyPattern pattern_in_kn(const std::vector<AxleArg>& axles,
                            const std::vector<BlockArg>& blocks) {
  // One tonne weighs 1000 kg × 9.81 m/s² = 9.81 kN, so an axle of 10 t becomes 98.1 kN.
  constexpr double kGravity = 9.81;
  // The names passed along are those of the Python arguments. Offsets, starts and lengths are
  // already in metres and stay as given; only the loads are scaled below.
  ConvoyPattern p{finite_axles("axles", axles), finite_segments("blocks", blocks)};
  for (Axle& a : p.axles) a.load *= kGravity;
  // A block holds its total load, not a load per metre, so its length plays no part here: 30 t
  // over 3 m becomes 294.3 kN in total.
  for (auto& b : p.segments) b.total *= kGravity;
  return p;
}

// The deduced return type is a value, not a reference, so Python receives a copy of the ids and
// cannot alter the carriageway through it.
constexpr auto carried_bars = property<PyCarriageway>(
    "carried_bars", Access::Shared, "Carried deck-line bar ids.",
    [](const PyCarriageway& c) { return c.carriageway.carried_bars; });

constexpr auto chargeable_width = property<PyCarriageway>(
    "chargeable_width", Access::Shared, "Largeur chargeable (m).",
    [](const PyCarriageway& c) { return c.carriageway.chargeable_width; });

constexpr auto lane_count = property<PyCarriageway>(
    "lane_count", Access::Shared, "Number of notional traffic lanes (Fasc. 61 Art. 2.2).",
    [](const PyCarriageway& c) -> std::uint64_t { return c.carriageway.lanes.size(); });

// The list has one entry per lane, in lane order, and is empty when the carriageway has no lanes.
// A width of 5.5 m gives two lanes and so `[2.75, 2.75]`.
constexpr auto lane_widths = property<PyCarriageway>(
    "lane_widths", Access::Shared, "Per-lane width (m).", [](const PyCarriageway& c) {
      std::vector<double> out;
      for (const tr::Lane& l : c.carriageway.lanes) out.push_back(l.width);
      return out;
    });

// The entries are in the same order as those of `lane_widths`, so the two lists can be paired by
// index.
constexpr auto lane_centres = property<PyCarriageway>(
    "lane_centres", Access::Shared,
    "Per-lane transverse centre position from the carriageway axis (m, signed).",
    [](const PyCarriageway& c) {
      std::vector<double> out;
      for (const tr::Lane& l : c.carriageway.lanes) out.push_back(l.centre);
      return out;
    });

constexpr auto check_lane_count = method<PyCarriageway>(
    "check_lane_count", Access::Shared,
    "Validate an externally-declared lane count against the derived one (raises on mismatch).",
    [](const PyCarriageway& c, std::uint64_t requested) {
      const std::uint64_t n = c.carriageway.lanes.size();
      // A matching count returns `None`. On a 10 m carriageway, which has 3 lanes, a request for 4
      // raises an error carrying the width, the derived 3 and the requested 4.
      if (requested != n) {
        raise_value_error(to_string(tr::TrafficError{tr::TrafficError::LaneCountMismatch{
            c.carriageway.chargeable_width, n, requested}}));
      }
    },
    arg<std::uint64_t>("requested"));

// The carriageway is not read, since the factors depend on the class alone: two carriageways give
// the same tuple for the same class.
constexpr auto lm_alphas = method<PyCarriageway>(
    "lm_alphas", Access::Shared,
    "EN 1991-2 adjustment factors of traffic `class_` (1..6, required; 3 is refused: no factors\n"
    "built in): `(αQ1, αQi, αq1, αqi, αqr, βQ)`.",
    [](const PyCarriageway&, std::uint8_t cls) {
      const tr::LmAlphas a = unwrap(tr::lm_alphas(eurocode_class(cls)));
      // The six values are all doubles and only their position tells them apart, so this order has
      // to match the docstring.
      return std::tuple{a.alpha_Q1, a.alpha_Qi, a.alpha_q1, a.alpha_qi, a.alpha_qr, a.beta_Q};
    },
    arg<std::uint8_t>("class_"));

constexpr auto lm1_lane_loads = method<PyCarriageway>(
    "lm1_lane_loads", Access::Shared,
    "EN 1991-2 LM1 lane loads of traffic `class_` (1..6, required; 3 refused) on the lanes of\n"
    "this carriageway, lane 1 first: `[(udl, axles), …]`, udl in kN/m (9·αq1 kN/m² on lane 1,\n"
    "2.5·αqi on the others, times the lane width; classes 4 to 6 spread over 3 m per lane) and\n"
    "the tandem `[(0, Q), (1.2, Q)]` of 300·αQ1, 200·αQi and 100·αQi kN on lanes 1 to 3, none\n"
    "further. The lanes are this carriageway's own, its width split into equal lanes (3.33 m\n"
    "on 10 m: 30 kN/m on lane 1, no residual area), not EN 1991-2's 3 m notional lanes: those\n"
    "are `en_notional_lanes`.\n"
    "The factors (αQ1, αQi, αq1, αqi, αqr) of a class: class 1 (1.0, 1.0, 1.0, 1.2, 1.2), class\n"
    "2 (0.9, 0.8, 0.7, 1.0, 1.0), classes 4, 5 and 6 (the tonnage classes of 19 t, 12 t and\n"
    "3.5 t) as `lm_alphas` gives them; class 3 is refused. Class 1 thus puts 1.2 × 2.5 kN/m² on\n"
    "the lanes after the first and on the residual area, where EN 1991-2 recommends 1.0: on a\n"
    "35-45-35 m girder with 11 m between kerbs (`InfluenceLine.lm1_en_worst_placement`), 3.7 %\n"
    "more sagging moment at mid-span of the central span and 5.5 % more hogging moment at a\n"
    "pier than with 1.0. No class gives the recommended 1.0 throughout: build those lane loads\n"
    "(9 kN/m² and two axles of 300 kN on lane 1, 2.5 kN/m² and 200 then 100 kN on lanes 2 and\n"
    "3, 2.5 kN/m² further) and place them with `InfluenceLine.worst_placement_per_lane`.",
    [](const PyCarriageway& c, std::uint8_t cls) {
      // The class is converted before the loads are computed, so a number outside 1 to 6 is
      // refused ahead of the missing factors of class 3.
      const std::vector<tr::LaneLoad> loads =
          carriageway_lm1_loads(c.carriageway, eurocode_class(cls));
      std::vector<LaneLoadOut> out;
      out.reserve(loads.size());
      for (const tr::LaneLoad& l : loads) {
        // A new vector is made for each lane, which is why it can be moved from below. A lane
        // without a tandem, from the fourth on, yields an empty list and keeps its place in the
        // result.
        std::vector<AxleArg> axles;
        for (const Axle& a : l.axles) axles.emplace_back(a.offset, a.load);
        out.emplace_back(l.udl, std::move(axles));
      }
      return out;
    },
    arg<std::uint8_t>("class_"));

constexpr auto lm3 = method<PyCarriageway>(
    "lm3", Access::Shared,
    "EN 1991-2 LM3: the special `vehicle` of the library (see `special_vehicle_pattern`; tonnes\n"
    "converted to kN) on the one lane of `lanes` (0-based), swept along `il` in `steps`\n"
    "increments, with the frequent LM1 of traffic `class_` (ψ = 0.4 on the UDL, 0.75 on the\n"
    "tandems): lane 0 carries the lane-1 loads, lane 1 the lane-2 loads and so on; on the\n"
    "vehicle's lane only the UDL remains, outside the footprint lengthened by `clearance` m (half\n"
    "at each end). `weights` are the transverse weights of the lanes (None: 1.0 each). Returns an\n"
    "`Lm3Placement`.",
    [](const PyCarriageway& c, const Shared<PyInfluenceLine>& il, std::string_view vehicle,
       const std::vector<std::uint64_t>& lanes, std::uint8_t cls, double clearance,
       const std::optional<DeferredList<double>>& weights, std::uint64_t steps) {
      // The steps run from the cheap scalar checks to the weights, whose conversion may be long.
      // Their order also decides which error is raised when several arguments are wrong: the
      // vehicle name comes first, then the class, the steps and the clearance.
      const tr::SpecialVehicle v = special_vehicle(vehicle);
      const std::uint8_t index = eurocode_class(cls);
      const std::uint64_t s = bounded_steps("steps", steps);
      const double gap = finite("clearance", clearance);
      const auto w = lm3_weights(c.carriageway, lanes, weights);
      // `vehicle_pattern_kn` already gives kN, so the conversion from tonnes must not be applied
      // again here. `weights_of` returns a view of `w`, which therefore has to remain a named
      // local until the call ends.
      return PyLm3Placement{unwrap(tr::lm3_custom(il->line, c.carriageway,
                                                  tr::vehicle_pattern_kn(v), lanes, gap, index,
                                                  weights_of(w), s))};
    },
    arg<Shared<PyInfluenceLine>>("il"), arg<std::string_view>("vehicle"),
    arg<std::vector<std::uint64_t>>("lanes", &first_lane), arg<std::uint8_t>("class_", 1),
    arg<double>("clearance", 0.0), opt<DeferredList<double>>("weights"),
    arg<std::uint64_t>("steps", 2000));

constexpr auto lm3_custom = method<PyCarriageway>(
    "lm3_custom", Access::Shared,
    "As `lm3` for a vehicle of your own: `axles` `[(offset, load_t), …]` and `blocks`\n"
    "`[(start, length, total_t), …]` in metres and tonnes (converted to kN), as\n"
    "`special_vehicle_pattern` returns them.",
    [](const PyCarriageway& c, const Shared<PyInfluenceLine>& il,
       const std::vector<AxleArg>& axles, const std::vector<BlockArg>& blocks,
       const std::vector<std::uint64_t>& lanes, std::uint8_t cls, double clearance,
       const std::optional<DeferredList<double>>& weights, std::uint64_t steps) {
      const std::uint8_t index = eurocode_class(cls);
      const std::uint64_t s = bounded_steps("steps", steps);
      // From here on the vehicle is in kN, as the engine call expects. Both LM3 methods end in
      // that same call and differ only in where the pattern comes from.
      const ConvoyPattern pattern = pattern_in_kn(axles, blocks);
      const double gap = finite("clearance", clearance);
      const auto w = lm3_weights(c.carriageway, lanes, weights);
      return PyLm3Placement{unwrap(tr::lm3_custom(il->line, c.carriageway, pattern, lanes, gap,
                                                  index, weights_of(w), s))};
    },
    arg<Shared<PyInfluenceLine>>("il"), arg<std::vector<AxleArg>>("axles"),
    arg<std::vector<BlockArg>>("blocks"), arg<std::vector<std::uint64_t>>("lanes", &first_lane),
    arg<std::uint8_t>("class_", 1), arg<double>("clearance", 0.0),
    opt<DeferredList<double>>("weights"), arg<std::uint64_t>("steps", 2000));

constexpr auto add_carriageway = method<PyModel>(
    "add_carriageway", Access::Shared,
    "Declare a carriageway of `chargeable_width` m (between the restraint strips) riding on the\n"
    "deck-line `bars`, for a bridge of Fascicule 61 `class_` 1, 2 or 3. Its lanes follow from the\n"
    "width (Titre II Art. 2.2): floor(w/3) lanes of w/n, two lanes of w/2 from 5 to 6 m, none\n"
    "below 3 m. The bar ids are kept as given; the model is neither read nor changed. Returns a\n"
    "`Carriageway`.\n"
    "This `class_` is the bridge class of Fascicule 61, not the EN 1991-2 traffic class: that\n"
    "one is given to each LM1 call (`Carriageway.lm1_lane_loads`,\n"
    "`InfluenceLine.lm1_worst_placement`, `lm1_en_worst_placement`) and sets the factors\n"
    "(αQ1, αQi, αq1, αqi, αqr): class 1 (1.0, 1.0, 1.0, 1.2, 1.2), class 2 (0.9, 0.8, 0.7, 1.0,\n"
    "1.0). Traffic class 1 puts 1.2 × 2.5 kN/m² on the lanes after the first and on the\n"
    "residual area, where EN 1991-2 recommends 1.0 (see `Carriageway.lm1_lane_loads`).",
    [](const PyModel&, std::vector<Id> bars, double width, std::uint8_t cls) {
      // The Fascicule 61 class goes through `bridge_class` and not `eurocode_class`, as the two
      // numberings are unrelated.
      const tr::BridgeClass bridge = bridge_class(cls);
      // The engine takes the class before the width, the reverse of the Python order. A width of 7
      // m gives floor(7/3) = 2 lanes of 3.5 m, and 10 m gives 3 lanes of 3.33 m. The ids arrive by
      // value and are moved into the carriageway, so `bars` must not be used after this line.
      return PyCarriageway{unwrap(tr::make_carriageway(std::move(bars), bridge, width))};
    },
    arg<std::vector<Id>>("bars"), arg<double>("chargeable_width"), arg<std::uint8_t>("class_", 1));

}  // namespace

std::span<const PyMethodDef> model_traffic_methods() {
  // The table has to be static, as the span returned from it does not own the entry.
  static const PyMethodDef methods[] = {method_def<add_carriageway>()};
  return methods;
}

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyCarriageway>() {
  // The empty braces at the end zero every field of the last row, and that null name is where
  // CPython stops reading. Entries added after it would be ignored.
  static PyMethodDef methods[] = {
      method_def<welv::check_lane_count>(),
      method_def<welv::lm_alphas>(),
      method_def<welv::lm1_lane_loads>(),
      method_def<welv::lm3>(),
      method_def<welv::lm3_custom>(),
      {},
  };
  static PyGetSetDef getset[] = {
      getter_def<welv::carried_bars>(), getter_def<welv::chargeable_width>(),
      getter_def<welv::lane_count>(),   getter_def<welv::lane_widths>(),
      getter_def<welv::lane_centres>(), {},
  };
  static PyTypeObject* type = nullptr;
  // Only the first call builds the class. Later calls must return the same pointer, because a
  // second type with the same name would not be recognised as this one in type checks.
  if (type == nullptr) {
    type = make_class<welv::PyCarriageway>(
        "A road carriageway over deck-line bars (`welv.Carriageway`), divided into traffic lanes\n"
        "by its chargeable width (Fascicule 61 Titre II Art. 2.2), with the EN 1991-2 LM1 factors\n"
        "and lane loads of a traffic class and the LM3 special-vehicle placement. Made by\n"
        "`Model.add_carriageway`.",
        nullptr, methods, getset);
  }
  return type;
}

}  // namespace welv::bind
