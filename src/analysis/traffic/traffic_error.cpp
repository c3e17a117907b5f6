/*
 * Turns a road-traffic error into its one-line message. The conversion visits the error's variant
 * with a function object that has one overload per alternative, and the chosen overload puts the
 * fields of that alternative into a fixed text. There is no catch-all overload, so a new
 * alternative in the variant stops the build until it gets its own text.
 */
#include "analysis/traffic/traffic_error.hpp"

#include <fmt/format.h>

#include "common/number_text.hpp"

namespace welv_analysis::traffic {

using welv_common::Num;

// The returned view points to a string literal, so it stays valid after the call.
std::string_view bridge_class_name(BridgeClass c) {
  switch (c) {
    case BridgeClass::Premiere:
      return "Premiere";
    case BridgeClass::Deuxieme:
      return "Deuxieme";
    case BridgeClass::Troisieme:
      return "Troisieme";
  }
  // Reached only by a value outside the three enumerators, such as one cast from a larger integer.
  return "?";
}

namespace {

// Fixed texts: users and tests match these exactly; change them only with their tests.
struct Render {
  std::string operator()(const TrafficError::WidthNotPositive& e) const {
    return fmt::format(
        "carriageway chargeable width = {} m must be finite and > 0 (Fascicule 61 Titre II Art. "
        "2.1)",
        Num{e.width});
  }
  // The text takes the fields out of their declared order: with requested 3, width 7 and derived 2
  // it says that lane count 3 contradicts a width of 7 m, which yields 2 lanes.
  std::string operator()(const TrafficError::LaneCountMismatch& e) const {
    return fmt::format(
        "lane count {} contradicts Fascicule 61 Titre II Art. 2.2: a chargeable width of {} m "
        "yields {} lane(s) (n = floor(width/3), with 5..6 m -> 2); the count is derived, not "
        "chosen",
        e.requested, Num{e.width}, e.derived);
  }
  std::string operator()(const TrafficError::NoA1Cell& e) const {
    return fmt::format(
        "Fascicule 61 Titre II Art. 4.21 a1 has no cell for class {} with {} loaded lane(s) "
        "(empty cell - excluded by the class definition)",
        bridge_class_name(e.bridge_class), e.loaded_lanes);
  }
  std::string operator()(const TrafficError::NotHeld& e) const {
    return fmt::format(
        "traffic load system '{}' needs data given explicitly: {}",
        e.system, e.source);
  }
  std::string operator()(const TrafficError::WeightCount& e) const {
    return fmt::format("transverse weight vector has {} entries but the carriageway has {} lane(s)",
                       e.entries, e.lanes);
  }
  // The smallest lane is printed twice, as the limit that was missed and as the lower end of the
  // domain.
  std::string operator()(const TrafficError::BelowNotionalLane& e) const {
    return fmt::format(
        "EN 1991-2 carriageway roulable width = {} m is below the smallest notional lane ({} m): "
        "outside the EC1-2 Table 4.1 / Setra Tableau 1-1 domain (a road carriageway is >= {} m)",
        Num{e.width}, Num{e.smallest_lane}, Num{e.smallest_lane});
  }
  std::string operator()(const TrafficError::WidthAboveBound& e) const {
    return fmt::format("carriageway width = {} m is above the bound of {} m ({} lanes)",
                       Num{e.width}, Num{e.bound}, e.lanes);
  }
  std::string operator()(const TrafficError::MultipleVsLanes& e) const {
    return fmt::format(
        "EN 1991-2 LM3 was given {} designated VS lanes: one special vehicle occupies one path, "
        "and the longitudinal influence-line and lane-weight placement does not distribute a "
        "single convoy transversely across lanes; supply exactly one VS lane",
        e.count);
  }
  // The "= 0" is fixed text, so this kind fits only widths below 3 m: 2.5 m gives floor(2.5/3) =
  // 0.
  std::string operator()(const TrafficError::NoLane& e) const {
    return fmt::format(
        "carriageway of chargeable width {} m has no traffic lane (Fascicule 61 Titre II Art. "
        "2.2: n = floor(width/3) = 0): no lane load can be placed on it",
        Num{e.width});
  }
};

}  // namespace

std::string to_string(const TrafficError& e) { return std::visit(Render{}, e.kind); }

}  // namespace welv_analysis::traffic
