// Why staged construction refuses an event or a request.
//
// Each reject kind carries the values its one-line reason needs. The analysis
// error prints these reasons inside its own messages; the static envelope also
// builds two staging rejects itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "analysis/base/bar_end.hpp"

namespace welv_analysis {

// Why a hinge event is refused.
struct HingeRejectKind {
  struct NoDofReleased {
    bool operator==(const NoDofReleased&) const = default;
  };
  struct BarNotActive {
    bool operator==(const BarNotActive&) const = default;
  };
  struct OpenHingeExists {
    bool operator==(const OpenHingeExists&) const = default;
  };
  struct NoOpenHinge {
    bool operator==(const NoOpenHinge&) const = default;
  };
  struct HingeClosed {
    bool operator==(const HingeClosed&) const = default;
  };
  struct ReleasedByArt {
    bool operator==(const ReleasedByArt&) const = default;
  };
  // `place` names the bar end whose accumulated force is not zero.
  struct EndForceNonZero {
    std::string place;
    bool operator==(const EndForceNonZero&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<NoDofReleased, BarNotActive, OpenHingeExists, NoOpenHinge, HingeClosed,
                            ReleasedByArt, EndForceNonZero>;
  Kind kind;

  bool operator==(const HingeRejectKind&) const = default;
};

// Staging refusals (envelopes and combinations of states, chains, execution modes).
struct StagingRejectKind {
  struct EnvCombRejected {
    bool operator==(const EnvCombRejected&) const = default;
  };
  struct UnknownEtat {
    std::string label;
    bool operator==(const UnknownEtat&) const = default;
  };
  struct EmptyEnvelopeSelection {
    bool operator==(const EmptyEnvelopeSelection&) const = default;
  };
  struct EnvelopeShapeMismatch {
    bool operator==(const EnvelopeShapeMismatch&) const = default;
  };
  struct EmptyChain {
    bool operator==(const EmptyChain&) const = default;
  };
  struct PseNotImplemented {
    bool operator==(const PseNotImplemented&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<EnvCombRejected, UnknownEtat, EmptyEnvelopeSelection,
                            EnvelopeShapeMismatch, EmptyChain, PseNotImplemented>;
  Kind kind;

  bool operator==(const StagingRejectKind&) const = default;
};

// Placed-activation refusals.
struct PlacementRejectKind {
  struct UnknownBar {
    std::int64_t bar = 0;
    bool operator==(const UnknownBar&) const = default;
  };
  struct UnknownCarrier {
    std::int64_t node = 0;
    bool operator==(const UnknownCarrier&) const = default;
  };
  struct CarrierNotPlaced {
    std::int64_t node = 0;
    bool operator==(const CarrierNotPlaced&) const = default;
  };
  struct EquidistantCarriers {
    std::int64_t node = 0;
    std::int64_t first_carrier = 0;
    std::int64_t second_carrier = 0;
    bool operator==(const EquidistantCarriers&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<UnknownBar, UnknownCarrier, CarrierNotPlaced, EquidistantCarriers>;
  Kind kind;

  bool operator==(const PlacementRejectKind&) const = default;
};

// Cable-event refusals.
struct CablePhaseRejectKind {
  struct NoCableElements {
    bool operator==(const NoCableElements&) const = default;
  };
  struct EmptyEvent {
    bool operator==(const EmptyEvent&) const = default;
  };
  struct UnknownCable {
    std::int64_t cable = 0;
    bool operator==(const UnknownCable&) const = default;
  };
  struct DuplicateCable {
    std::int64_t cable = 0;
    bool operator==(const DuplicateCable&) const = default;
  };
  struct AlreadyActive {
    std::int64_t cable = 0;
    bool operator==(const AlreadyActive&) const = default;
  };
  struct NotActive {
    std::int64_t cable = 0;
    bool operator==(const NotActive&) const = default;
  };
  struct AnchorNotActive {
    std::int64_t cable = 0;
    std::int64_t node = 0;
    bool operator==(const AnchorNotActive&) const = default;
  };
  struct BadLength {
    std::int64_t cable = 0;
    double length = 0.0;
    bool operator==(const BadLength&) const = default;
  };
  struct ThermalNotFinite {
    std::string input;
    bool operator==(const ThermalNotFinite&) const = default;
  };
  struct DateWithActiveCables {
    double date = 0.0;
    bool operator==(const DateWithActiveCables&) const = default;
  };
  struct JackReactionWithCables {
    std::int64_t node = 0;
    bool operator==(const JackReactionWithCables&) const = default;
  };
  struct FreeDofNoStiffness {
    std::int64_t node = 0;
    std::uint64_t component = 0;
    bool operator==(const FreeDofNoStiffness&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<NoCableElements, EmptyEvent, UnknownCable, DuplicateCable,
                            AlreadyActive, NotActive, AnchorNotActive, BadLength, ThermalNotFinite,
                            DateWithActiveCables, JackReactionWithCables, FreeDofNoStiffness>;
  Kind kind;

  bool operator==(const CablePhaseRejectKind&) const = default;
};

// Analysis-regime guard refusals.
struct RegimeRejectKind {
  struct EventUnderRegime {
    std::string event;
    std::string regime;
    bool operator==(const EventUnderRegime&) const = default;
  };
  struct OpenHinges {
    std::string regime;
    bool operator==(const OpenHinges&) const = default;
  };
  struct ActiveCables {
    std::string regime;
    bool operator==(const ActiveCables&) const = default;
  };
  struct LiveLossTendons {
    std::string regime;
    bool operator==(const LiveLossTendons&) const = default;
  };
  struct VolterraKernel {
    std::string regime;
    std::string kernel;
    bool operator==(const VolterraKernel&) const = default;
  };
  struct CorotationalKernel {
    std::string kernel;
    bool operator==(const CorotationalKernel&) const = default;
  };
  struct SauverGnl {
    std::string label;
    std::string reason;
    bool operator==(const SauverGnl&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<EventUnderRegime, OpenHinges, ActiveCables, LiveLossTendons,
                            VolterraKernel, CorotationalKernel, SauverGnl>;
  Kind kind;

  bool operator==(const RegimeRejectKind&) const = default;
};

// Section-change refusals.
struct ModifySectionRejectKind {
  struct BarNotActive {
    bool operator==(const BarNotActive&) const = default;
  };
  struct UnknownSection {
    std::int64_t section = 0;
    bool operator==(const UnknownSection&) const = default;
  };
  // `t0_days`: the live creep clock of the time-dependent law.
  struct UnderTimeDependentLaw {
    double t0_days = 0.0;
    bool operator==(const UnderTimeDependentLaw&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<BarNotActive, UnknownSection, UnderTimeDependentLaw>;
  Kind kind;

  bool operator==(const ModifySectionRejectKind&) const = default;
};

// Grouting refusals.
struct GroutRejectKind {
  struct EmptyList {
    bool operator==(const EmptyList&) const = default;
  };
  struct NoLiveTendon {
    std::int64_t bar = 0;
    bool operator==(const NoLiveTendon&) const = default;
  };
  struct AlreadyBonded {
    std::int64_t bar = 0;
    bool operator==(const AlreadyBonded&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<EmptyList, NoLiveTendon, AlreadyBonded>;
  Kind kind;

  bool operator==(const GroutRejectKind&) const = default;
};

// The one-line reason of each reject kind.
std::string to_string(const HingeRejectKind& r);
std::string to_string(const StagingRejectKind& r);
std::string to_string(const PlacementRejectKind& r);
std::string to_string(const CablePhaseRejectKind& r);
std::string to_string(const RegimeRejectKind& r);
std::string to_string(const ModifySectionRejectKind& r);
std::string to_string(const GroutRejectKind& r);

}  // namespace welv_analysis
