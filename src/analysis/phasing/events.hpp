// The events of a construction timeline and the small records they carry.
//
// Events are plain values: the timeline builder makes them, a run reads them and never changes
// them. The kind index of an event is its alternative index in `PhaseEvent::Kind`; the kind's
// name is the text messages use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/base/bar_end.hpp"
#include "common/boxed.hpp"
#include "model/prestress_losses.hpp"
#include "model/prestress_profile.hpp"
#include "model/record_decls.hpp"

namespace welv_analysis::phasing {

using Id = std::int64_t;

// The analysis regime of the following increments.
enum class AnalysisRegime : std::uint8_t { Linear = 0, SecondOrder = 1, Corotational = 2 };

// "linear", "second_order" or "corotational".
std::string_view regime_text(AnalysisRegime regime);

enum class JackMode : std::uint8_t { Absolu, Relatif, Fois };
enum class PlacementMode : std::uint8_t { Rel, Abs };
enum class RepercussionRule : std::uint8_t { RigidLever, DlmCompat };
enum class CableOrderKind : std::uint8_t { H, T1, T2, L0 };
using welv_model::prestress::RelaxationClass;

// A tendon as an event names it: its bar, eccentricities along local +y at the origin,
// mid-length and extremity, and its force.
using TendonValues = welv_model::prestress::Tendon;

// The loss-chain parameters of a tendon.
struct TendonLosses {
  double p0 = 0.0;
  double mu = 0.0;
  double alpha = 0.0;
  double k = 0.0;
  double s = 0.0;
  double delta = 0.0;
  double ep = 0.0;
  double ap = 0.0;
  std::optional<RelaxationClass> relaxation;
  double sigma_pi = 0.0;
  double fpk = 0.0;
  bool bonded = true;

  bool operator==(const TendonLosses&) const = default;
};

// The first loss parameter a run cannot take, by its name: every value finite,
// the jacking force p0 a tendon force, the friction coefficient mu, the wobble k, the draw-in
// delta, the modulus ep, the area ap and the steel stresses sigma_pi and fpk not negative; mu
// and k within the ranges that catch a unit slip, sigma_pi at most 1.5 fpk. The modulus
// against the jacking stress needs the tendon's force (`tendon_modulus_fault`), the draw-in
// the tendon's length (`tendon_length_fault`, or the bar's when the run tensions it).
std::optional<std::string> tendon_losses_fault(const TendonLosses& losses);

// One tendon of a PrestressLosses event. `length` is the length of the whole tendon when its
// bar carries one piece of a tendon laid over several bars, `losses.s` and `losses.alpha` then
// being the piece's abscissa and cumulated deviation along that tendon: the draw-in is the whole
// tendon's. None: the tendon is its bar. Only the tensioning reads it; a live tendon keeps no
// length.
struct TendonEntry {
  TendonValues tendon;
  TendonLosses losses;
  std::optional<double> length;
};

// The force a tendon is jacked to: its losses' p0, else (p0 <= 0) the tendon's own force.
double jacking_force(const TendonEntry& entry);

// The first fault of a stated tendon length against the loss parameters, by name: the length
// finite and > 0, `s` not beyond it, and the draw-in delta at most a hundredth of it
// (`draw_in_length_fault`). What the length must be against its bar is known when the timeline
// runs.
std::optional<std::string> tendon_length_fault(const TendonLosses& losses, double length);

// The first value in which `piece` departs from `first`, an earlier piece of the tendon `name`:
// the jacking force (p0, else the tendon's force), mu, k, delta, ep, ap, the relaxation class,
// sigma_pi, fpk, bonded and the stated length are the whole tendon's. A piece's own values are
// its bar, its eccentricities, s and alpha.
std::optional<std::string> tendon_piece_fault(std::string_view name, const TendonEntry& first,
                                              const TendonEntry& piece);

// The first piece of `added` on a bar that the tendon `name` passes already, by an earlier piece
// of `earlier` or of `added`: a tendon passes a bar once. A piece listed again, a second piece on
// one bar or a group of pieces spliced twice would double the tendon's force on that bar.
std::optional<std::string> tendon_repeated_bar_fault(std::string_view name,
                                                     std::span<const TendonEntry> earlier,
                                                     std::span<const TendonEntry> added);

// A tendon alive in a run: tensioned at `t0`, its `force` reduced by the deferred losses.
struct LiveTendon {
  Id bar = 0;
  double e_start = 0.0;
  double e_mid = 0.0;
  double e_end = 0.0;
  double force = 0.0;
  TendonLosses losses;
  double t0 = 0.0;

  bool operator==(const LiveTendon&) const = default;
};

// The state of one phase hinge at a bar end.
struct HingeEntry {
  bool ry = false;
  bool rz = false;
  bool closed = false;

  bool operator==(const HingeEntry&) const = default;
};

// One node's placement by a placed activation.
struct PlacementRecord {
  Id node = 0;
  PlacementMode mode = PlacementMode::Rel;
  RepercussionRule rule = RepercussionRule::RigidLever;
  std::array<double, 6> offset{};
  std::optional<Id> from;

  bool operator==(const PlacementRecord&) const = default;
};

// One executed section swap, with the bar's total local end values at the swap.
struct SectionStage {
  Id bar = 0;
  Id old_section = 0;
  Id new_section = 0;
  double date = 0.0;
  std::array<double, 12> locked_f_local{};
  std::array<double, 12> locked_d_local{};

  bool operator==(const SectionStage&) const = default;
};

// The two forms of a jack-to-zero event.
struct JackToZeroForm {
  struct Displacement {
    Id node = 0;
    bool operator==(const Displacement&) const = default;
  };
  struct Reaction {
    Id node = 0;
    std::uint8_t dof = 0;
    bool operator==(const Reaction&) const = default;
  };
  std::variant<Displacement, Reaction> form;

  bool operator==(const JackToZeroForm&) const = default;
};

struct CableOrder {
  Id cable = 0;
  CableOrderKind kind = CableOrderKind::L0;
  double value = 0.0;

  bool operator==(const CableOrder&) const = default;
};

struct PhaseEvent {
  struct Activate {
    std::vector<Id> bars;
    std::vector<Id> supports;
  };
  struct Deactivate {
    std::vector<Id> bars;
    std::vector<Id> supports;
  };
  // The loads and the new support are boxed, so that a unit passing events along needs neither
  // model/loads.hpp nor model/support.hpp; only the units that make or read them do.
  struct Charg {
    welv_common::Boxed<std::vector<welv_model::Load>> loads;
  };
  struct Prestress {
    std::vector<TendonValues> tendons;
  };
  // The entries are tensioned together: none shortens another, and together they shorten the
  // tendons tensioned before. `name`: the tendon whose pieces the entries are, when the builder
  // was given one (it gathers the pieces of one tendon into one event); the run does not read it.
  struct PrestressLosses {
    std::vector<TendonEntry> tendons;
    std::optional<std::string> name;
  };
  struct Grout {
    std::vector<Id> bars;
  };
  struct Date {
    double t = 0.0;
  };
  struct Etat {
    std::string label;
  };
  struct Sauver {
    std::string label;
  };
  struct Jack {
    Id node = 0;
    std::uint8_t dof = 0;
    double value = 0.0;
    JackMode mode = JackMode::Relatif;
  };
  struct JackToZero {
    JackToZeroForm form;
  };
  struct ReplaceSupport {
    welv_common::Boxed<welv_model::Support> support;
  };
  struct PlaceHinge {
    Id bar = 0;
    BarEnd end = BarEnd::Origin;
    bool ry = false;
    bool rz = false;
  };
  struct CloseHinge {
    Id bar = 0;
    BarEnd end = BarEnd::Origin;
  };
  struct ReplaceHinge {
    Id bar = 0;
    BarEnd end = BarEnd::Origin;
    bool ry = false;
    bool rz = false;
  };
  struct ActivatePlaced {
    std::vector<Id> bars;
    std::vector<Id> supports;
    PlacementMode mode = PlacementMode::Rel;
    RepercussionRule rule = RepercussionRule::RigidLever;
    std::optional<Id> carrier;
  };
  struct ModifySection {
    Id bar = 0;
    Id section = 0;
  };
  struct ActivateCables {
    std::vector<Id> cables;
  };
  struct TensionCables {
    std::vector<CableOrder> orders;
  };
  struct CableThermal {
    std::vector<Id> cables;
    double dt = 0.0;
    double alpha = 0.0;
  };
  struct SetRegime {
    AnalysisRegime regime = AnalysisRegime::Linear;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<Activate, Deactivate, Charg, Prestress, PrestressLosses, Grout, Date,
                            Etat, Sauver, Jack, JackToZero, ReplaceSupport, PlaceHinge,
                            CloseHinge, ReplaceHinge, ActivatePlaced, ModifySection,
                            ActivateCables, TensionCables, CableThermal, SetRegime>;
  Kind kind;
};

// The kind's name ("Activate", "Deactivate", ..., "SetRegime").
std::string_view event_name(const PhaseEvent& event);

// The kind in the words of the timeline builder that adds it ("activate", "charg", ...,
// "jack_reaction_to_zero" for the reaction form of JackToZero).
std::string_view event_word(const PhaseEvent& event);

}  // namespace welv_analysis::phasing
