// The error of road traffic on carriageways: lane division, the system A coefficients, load
// systems whose data the engine does not hold, transverse weights, EN notional lanes and the
// special-vehicle lanes, and lane placements over a carriageway without a lane.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace welv_analysis::traffic {

// The Fascicule 61 bridge class of a carriageway (first, second, third class); messages print the
// variant's name.
enum class BridgeClass : std::uint8_t { Premiere = 0, Deuxieme = 1, Troisieme = 2 };

// "Premiere", "Deuxieme" or "Troisieme".
std::string_view bridge_class_name(BridgeClass c);

struct TrafficError {
  // The chargeable width is not finite and > 0.
  struct WidthNotPositive {
    double width = 0.0;
    bool operator==(const WidthNotPositive&) const = default;
  };
  // A declared lane count that differs from the count the width gives.
  struct LaneCountMismatch {
    double width = 0.0;
    std::uint64_t derived = 0;
    std::uint64_t requested = 0;
    bool operator==(const LaneCountMismatch&) const = default;
  };
  // The a1 table of system A has no cell for this class and number of loaded lanes.
  struct NoA1Cell {
    BridgeClass bridge_class = BridgeClass::Premiere;
    std::uint64_t loaded_lanes = 0;
    bool operator==(const NoA1Cell&) const = default;
  };
  // A load system whose data the engine does not hold; `source` says what to give.
  struct NotHeld {
    std::string system;
    std::string source;
    bool operator==(const NotHeld&) const = default;
  };
  // `entries` transverse weights (or lane loads) for a carriageway of `lanes` lanes.
  struct WeightCount {
    std::uint64_t lanes = 0;
    std::uint64_t entries = 0;
    bool operator==(const WeightCount&) const = default;
  };
  // An EN roulable width below the smallest notional lane.
  struct BelowNotionalLane {
    double width = 0.0;
    double smallest_lane = 0.0;
    bool operator==(const BelowNotionalLane&) const = default;
  };
  // More than one lane designated for the one special vehicle.
  struct MultipleVsLanes {
    std::uint64_t count = 0;
    bool operator==(const MultipleVsLanes&) const = default;
  };
  // A lane placement over a carriageway narrower than one lane: summing over no lane would
  // report a traffic effect of zero as a result.
  struct NoLane {
    double width = 0.0;
    bool operator==(const NoLane&) const = default;
  };

  // A width of more lanes than any deck carries: lanes, lane loads and the lane search (whose
  // work grows as the cube of the lane count) would take without bound.
  struct WidthAboveBound {
    double width = 0.0;
    double bound = 0.0;
    std::uint64_t lanes = 0;
    bool operator==(const WidthAboveBound&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<WidthNotPositive, LaneCountMismatch, NoA1Cell, NotHeld, WeightCount,
                            BelowNotionalLane, MultipleVsLanes, NoLane, WidthAboveBound>;
  Kind kind;

  bool operator==(const TrafficError&) const = default;
};

// The one-line message of a traffic error.
std::string to_string(const TrafficError& e);

}  // namespace welv_analysis::traffic
