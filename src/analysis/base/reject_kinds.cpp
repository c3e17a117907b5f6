/*
 * Turns the reasons for which a staged-construction request is refused into the sentences a user
 * reads, and compares two reasons of the same type. Each reason type holds a variant called kind;
 * its to_string visits that variant with one lambda per alternative, so the alternative picks the
 * sentence and its fields, if it has some, fill the placeholders. No lambda is a catch-all, so an
 * alternative that none of them accepts stops the build instead of yielding an empty text. The
 * functions share no state and may be called in whatever order; nothing here decides whether a
 * request is refused.
 */
#include "analysis/base/reject_kinds.hpp"

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"

namespace welv_analysis {

using welv_common::Num;

namespace {

}  // namespace

// The view points at a string literal, so it stays valid for the whole run. Whatever is not Origin
// reads "Extremity": a further enumerator would take that name without a compile error.
std::string_view bar_end_name(BarEnd end) {
  return end == BarEnd::Origin ? "Origin" : "Extremity";
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const HingeRejectKind& reason) {
  using R = HingeRejectKind;
  // std::visit needs the same return type from every lambda. One that returns a bare literal would
  // deduce const char*, hence its explicit std::string; one that returns fmt::format's result
  // deduces std::string by itself.
  return std::visit(
      welv_common::Overloaded{
          [](const R::NoDofReleased&) -> std::string {
            // Adjacent literals are joined with nothing between them, so the space that ends a
            // piece is part of the sentence: without it this one would read "useCloseHinge)".
            return "the hinge releases no DOF (set ry and/or rz; to remove a hinge use "
                   "CloseHinge)";
          },
          [](const R::BarNotActive&) -> std::string {
            // The section swap's BarNotActive gives the same sentence, from its own copy further
            // down: rewording one leaves the other as it was.
            return "the bar is not an active bar of the model at this event (activate it "
                   "first)";
          },
          [](const R::OpenHingeExists&) -> std::string {
            // Returned as it stands, without passing through fmt: a brace added here would be
            // printed literally, whereas in the fmt::format texts a literal brace has to be
            // doubled.
            return "an OPEN phase hinge already exists at this bar end (use ReplaceHinge to "
                   "swap its released DOF set)";
          },
          [](const R::NoOpenHinge&) -> std::string {
            // One sentence serves both closing and replacing, since each needs an open hinge to
            // act on; it is the counterpart of OpenHingeExists, where a hinge is in the way.
            return "no OPEN phase hinge exists at this bar end (nothing to close / replace)";
          },
          [](const R::HingeClosed&) -> std::string {
            return "the hinge here was closed (clavage); re-opening would have to spring back "
                   "the moment locked in since closure, which is not implemented";
          },
          [](const R::ReleasedByArt&) -> std::string {
            return "the DOF is already released by the bar's own static end releases (ART); a "
                   "later clavage would stiffen a model-declared permanent release";
          },
          [](const R::EndForceNonZero& r) {
            // The one hinge refusal with a value in its text: r.place says where the force was
            // found. The dash is not an ASCII character, so an exact match depends on the file's
            // encoding being kept.
            return fmt::format(
                "the accumulated end force at {} is non-zero; placing a hinge there must "
                "release it (spring-back), which is not implemented — place hinges on "
                "moment-free joints or before loading",
                r.place);
          }
      },
      reason.kind);
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const StagingRejectKind& reason) {
  using R = StagingRejectKind;
  // Only UnknownEtat carries a value into its text; the other alternatives read the same whatever
  // request led to them.
  return std::visit(
      welv_common::Overloaded{
          [](const R::EnvCombRejected&) -> std::string {
            return "ENV COMB over phasing states is rejected: a non-superposable (nonlinear "
                   "staged) state cannot be linearly summed — use a pointwise ENV envelope (etat_envelope), which reads each staged "
                   "state as-is";
          },
          [](const R::UnknownEtat& r) {
            // The quotes keep an empty or blank label visible: an empty one reads "no ETAT
            // labelled '' in this phasage run".
            return fmt::format("no ETAT labelled '{}' in this phasage run", r.label);
          },
          [](const R::EmptyEnvelopeSelection&) -> std::string {
            return "phasage envelope selection is empty: no ETAT state to envelope (an "
                   "envelope of zero states has no extreme)";
          },
          [](const R::EnvelopeShapeMismatch&) -> std::string {
            return "phasage envelope states differ in shape (DOF count or bar set): they "
                   "cannot be enveloped component-wise";
          },
          [](const R::EmptyChain&) -> std::string {
            return "SUITE phasage chain has no stages: chain_phasage requires at least one "
                   "stage timeline (an empty stage list is a caller bug, not a degenerate "
                   "request)";
          },
          [](const R::PseNotImplemented&) -> std::string {
            // The function names in this sentence are plain words to the compiler: renaming
            // solve_phasage or solve_plastic_soil elsewhere leaves the advice pointing at the old
            // name, and nothing fails to build.
            return "staged construction on a PLASTIC/yielding soil bed (solve_phasage_pse) is "
                   "not implemented: the plastic-soil mechanism (soil_spring / "
                   "solve_plastic_soil) is wired into the STATIC solver only, and a staged "
                   "plastic-soil increment-wise active-set is not available — recognized as a "
                   "distinct execution mode and rejected, NOT silently run through the "
                   "linear-elastic phasage path. A LINEAR-elastic soil bed (bar_soil) runs "
                   "correctly through the plain solve_phasage";
          }
      },
      reason.kind);
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const PlacementRejectKind& reason) {
  using R = PlacementRejectKind;
  // Each alternative here goes through fmt::format, so the lambdas agree on std::string without
  // stating it. A new one that returns a bare literal would need the explicit return type.
  return std::visit(
      welv_common::Overloaded{
          [](const R::UnknownBar& r) {
            return fmt::format(
                "bar {} is not a bar of the model (the placement ledger needs the bar's "
                "geometry; unlike plain Activate, ActivatePlaced rejects unknown ids)",
                r.bar);
          },
          [](const R::UnknownCarrier& r) {
            return fmt::format("carrier node {} is not a node of the model", r.node);
          },
          [](const R::CarrierNotPlaced& r) {
            // Differs from UnknownCarrier by what the caller has to mend: there the id names
            // nothing in the model, here the node exists but the stage reached so far does not
            // include it.
            return fmt::format(
                "carrier node {} is not part of the placed structure at this event (not "
                "incident to an active bar, not an active support) — there is no deformed "
                "state to lever the placement from",
                r.node);
          },
          [](const R::EquidistantCarriers& r) {
            // Placeholders are filled in argument order: the node to place, then the two carriers
            // as stored. Node 7 between carriers 3 and 5 reads "({3} and {5})" without the braces;
            // the same tie stored the other way round gives a different text.
            return fmt::format(
                "node {} would be placed from two distinct equidistant carriers ({} and "
                "{}) whose repercussions disagree in general — split the activation into "
                "ordered events or name an explicit carrier",
                r.node, r.first_carrier, r.second_carrier);
          }
      },
      reason.kind);
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const CablePhaseRejectKind& reason) {
  using R = CablePhaseRejectKind;
  // The texts that name a cable put its id near the front and the remedy, where there is one,
  // after the dash or semicolon, so that a long timeline can be searched by cable.
  return std::visit(
      welv_common::Overloaded{
          [](const R::NoCableElements&) -> std::string {
            return "the model has no cable elements: add them (add_cable_element) and run the "
                   "cable-aware driver (solve_phasage_cables)";
          },
          [](const R::EmptyEvent&) -> std::string {
            return "the event names no cable (empty list) — a cable event must order something";
          },
          [](const R::UnknownCable& r) {
            return fmt::format("cable element {} does not exist in the model", r.cable);
          },
          [](const R::DuplicateCable& r) {
            // Only the repeated id is reported, not its positions: a list of 4, 9, 4 gives cable
            // element 4.
            return fmt::format(
                "cable element {} appears twice in one event — two simultaneous orders for "
                "one cable are ambiguous; split into ordered events",
                r.cable);
          },
          [](const R::AlreadyActive& r) {
            // Pairs with NotActive below: activation wants a cable that is not yet active, a
            // change of tension one that already is, and each text names the event that fits the
            // other state.
            return fmt::format(
                "cable element {} is already active — re-activation has no re-cast "
                "semantics (use TensionCables to change its tension/length)",
                r.cable);
          },
          [](const R::NotActive& r) {
            return fmt::format(
                "cable element {} is not active at this point of the timeline — "
                "ActivateCables first (a first tensioning does not activate a cable)",
                r.cable);
          },
          [](const R::AnchorNotActive& r) {
            // The cable comes first, the anchor node second. Swapping the two arguments would
            // still format, and would send the user to the wrong element.
            return fmt::format(
                "cable element {}: anchor node {} is not part of the active structure (no "
                "active bar reaches it and it carries no active support) — the staged "
                "auto-clamp would park the cable pull in a phantom reaction; activate the "
                "carrying bar/support first",
                r.cable, r.node);
          },
          [](const R::BadLength& r) {
            // By its own text this refusal covers lengths that are zero, negative, infinite or
            // NaN, so Num has to be able to write all of these. Ids are passed bare; lengths,
            // dates and day counts in this file go through Num.
            return fmt::format(
                "cable element {}: the ordered/resulting unstrained length {} must be "
                "finite and > 0",
                r.cable, Num{r.length});
          },
          [](const R::ThermalNotFinite& r) {
            return fmt::format("CableThermal input {} is not finite", r.input);
          },
          [](const R::DateWithActiveCables& r) {
            // The date is written as the argument of the event, so that the user can find the
            // offending Date in the timeline.
            return fmt::format(
                "Date({}) with ACTIVE cable elements: the cable-creep coupling of the "
                "interval is not implemented — advance the clock before activating cables, or "
                "keep the cable stages date-free",
                Num{r.date});
          },
          [](const R::JackReactionWithCables& r) {
            return fmt::format(
                "JackToZero(Reaction) on support node {} while cables are active: the "
                "unit-influence reaction-zeroing algebra is linear-only and a "
                "catenary-coupled structure violates it — use Jack with an explicit "
                "displacement, or JackToZero(Displacement)",
                r.node);
          },
          [](const R::FreeDofNoStiffness& r) {
            // Node and component together name one degree of freedom: the same node can be refused
            // for one component while its others have stiffness, so both are needed to place the
            // support.
            return fmt::format(
                "node {} component {} is free but carries no stiffness source (no bar, no "
                "spring; cables carry no moment and no rotational stiffness) — block it "
                "with a support",
                r.node, r.component);
          }
      },
      reason.kind);
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const RegimeRejectKind& reason) {
  using R = RegimeRejectKind;
  // Where the regime varies it is taken from the alternative's own field, so the text names the
  // regime asked for. A variant left without a value by an exception makes std::visit throw
  // std::bad_variant_access, here as in the other overloads.
  return std::visit(
      welv_common::Overloaded{
          [](const R::EventUnderRegime& r) {
            // The event comes first, the regime second; the text offers two ways out, since either
            // of the two may be the one to change.
            return fmt::format(
                "event {} under the {} regime: its algebra is a superposition "
                "(linear-only) construct — switch back with SetRegime(Linear) first, or keep "
                "the stage linear",
                r.event, r.regime);
          },
          [](const R::OpenHinges& r) {
            return fmt::format(
                "SetRegime({}) with OPEN phase hinges: a hinge is an ART-class end "
                "release, unrepresentable in both GNL tangents — clavage (CloseHinge) first",
                r.regime);
          },
          [](const R::ActiveCables& r) {
            return fmt::format(
                "SetRegime({}) with ACTIVE cable elements: the coupled cable kernel "
                "composes a LINEAR frame; a GNL frame with exact catenaries is not supported",
                r.regime);
          },
          [](const R::LiveLossTendons& r) {
            return fmt::format(
                "SetRegime({}) with live loss-tracked tendons: the K = 1 elastic "
                "redistribution is a superposition construct — tension after the GNL "
                "stage, or use constant-force tendons",
                r.regime);
          },
          [](const R::VolterraKernel& r) {
            // The regime fills the first placeholder and the kernel the second, the reverse of the
            // order in the closing advice, "kernel kelvin_chain x regime second_order".
            return fmt::format(
                "SetRegime({}) on a {}-kernel run: the Volterra integrator re-walks the "
                "full stress history per window (the out-of-loop oracle — exactness over "
                "speed) and is not interleaved with the GNL machinery; the supported "
                "composition is kernel kelvin_chain x regime second_order",
                r.regime, r.kernel);
          },
          [](const R::CorotationalKernel& r) {
            // The regime is written into the text rather than passed in, as this refusal concerns
            // the corotational one alone; only the kernel varies.
            return fmt::format(
                "SetRegime(corotational) on a {}-kernel run: the corotational increment "
                "starts stress-free at the accumulated configuration (no initial-force "
                "slot in the co-rotational element), so the locked-in compression that drives "
                "and amplifies interleaved creep would be silently absent — use SecondOrder",
                r.kernel);
          },
          [](const R::SauverGnl& r) {
            // Here r.reason is a field of the alternative, the detail shown in parentheses, and
            // not the function's parameter reason, which is the whole refusal being visited.
            return fmt::format(
                "SAUVER '{}' on a GNL-bearing timeline ({}): the regime stamps are not "
                "part of snapshot schema v2 and a silently stamp-less snapshot would "
                "resume claiming all-linear provenance — hard reject",
                r.label, r.reason);
          }
      },
      reason.kind);
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const ModifySectionRejectKind& reason) {
  using R = ModifySectionRejectKind;
  // The refused bar is not named in any of these texts: a caller that reports several swaps has to
  // add the bar itself.
  return std::visit(
      welv_common::Overloaded{
          [](const R::BarNotActive&) -> std::string {
            return "the bar is not an active bar of the model at this event (activate it "
                   "first)";
          },
          [](const R::UnknownSection& r) {
            return fmt::format("section {} does not exist in the model's section pool", r.section);
          },
          [](const R::UnderTimeDependentLaw& r) {
            // The clock's origin is the only value inserted, and its unit, days, is part of the
            // text: a value in another unit would be mislabelled.
            return fmt::format(
                "the bar is subject to the run's time-dependent law (live creep clock t0 = "
                "{} days spans the swap): a later Date would creep the OLD layer's "
                "locked-in forces on the NEW section's rigidities (creep is not tracked per "
                "layer); scope the law away from this bar "
                "(concrete.material) or swap before activation under the law",
                Num{r.t0_days});
          }
      },
      reason.kind);
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const GroutRejectKind& reason) {
  using R = GroutRejectKind;
  // The texts open with the event's name, Grout, unlike most overloads above, so they can be read
  // without a prefix from the caller.
  return std::visit(
      welv_common::Overloaded{
          [](const R::EmptyList&) -> std::string {
            return "Grout names no bar (empty list)";
          },
          [](const R::NoLiveTendon& r) {
            // Kept apart from AlreadyBonded because "every live tendon is bonded" would also hold,
            // emptily, for a bar with none, and the remedy differs: tension first here, nothing
            // left to grout there.
            return fmt::format(
                "Grout: bar {} carries no live tendon to grout (tension it first)",
                r.bar);
          },
          [](const R::AlreadyBonded& r) {
            // Worded for a bar whose live tendons are all bonded: with two bonded out of three,
            // this sentence would be false.
            return fmt::format(
                "Grout: every live tendon on bar {} is already bonded (double-grout)",
                r.bar);
          }
      },
      reason.kind);
}

// Each overload forwards to its type's own operator==, which settles what counts as equal. They
// are separate functions, not a template, so a new reason type needs its line here as well as its
// to_string.
bool same_value(const HingeRejectKind& a, const HingeRejectKind& b) { return a == b; }
bool same_value(const StagingRejectKind& a, const StagingRejectKind& b) { return a == b; }
bool same_value(const PlacementRejectKind& a, const PlacementRejectKind& b) { return a == b; }
bool same_value(const ModifySectionRejectKind& a, const ModifySectionRejectKind& b) {
  return a == b;
}
// No tolerance is added for the alternatives that hold a length or a date: the comparison is as
// strict as the type's operator== makes it.
bool same_value(const CablePhaseRejectKind& a, const CablePhaseRejectKind& b) { return a == b; }
bool same_value(const GroutRejectKind& a, const GroutRejectKind& b) { return a == b; }
bool same_value(const RegimeRejectKind& a, const RegimeRejectKind& b) { return a == b; }

}  // namespace welv_analysis
