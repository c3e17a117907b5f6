/*
 * Turns an AnalysisError into the message a user reads. to_string visits the error's variant with
 * one lambda per kind, and the lambdas only format what the error already holds, so whoever raises
 * an error must fill in every field its message prints. Errors of other libraries and reject
 * reasons are rendered by their own to_string and inserted here, with or without a prefix.
 * unsupported works the other way: it wraps a caller's words in an assembly error, which to_string
 * then prints without the assembly prefix.
 */
#include "analysis/base/analysis_error.hpp"

#include <fmt/format.h>

#include "analysis/base/reject_kinds.hpp"
#include "assembly/assembly_error.hpp"
#include "cable/cable_error.hpp"
#include "common/number_text.hpp"
#include "common/overloaded.hpp"
#include "model/geometry.hpp"
#include "model/model_error.hpp"
#include "model/prestress_losses.hpp"
#include "solver/solve_error.hpp"

namespace welv_analysis {

using welv_common::Num;

namespace {

// A support DOF as a jack names it: "dx" .. "rz" (a number past them as "DOF {}").
std::string jacked_dof(std::uint64_t component) {
  // The bound check keeps an out-of-range component printable: 2 gives "dz", while 6 gives "DOF 6"
  // instead of reading past the table.
  if (component < welv_model::kDofNames.size()) {
    return std::string(welv_model::kDofNames[component]);
  }
  return fmt::format("DOF {}", component);
}

}  // namespace

// Forwards to the error's own operator==, so two errors match only if that comparison says so;
// their printed texts are not compared.
bool same_value(const AnalysisError& a, const AnalysisError& b) { return a == b; }

// Takes the text by value and moves it through three layers: Unsupported inside AssemblyError
// inside AnalysisError::Assembly.
AnalysisError unsupported(std::string what) {
  return AnalysisError{AnalysisError::Assembly{
      welv_assembly::AssemblyError{welv_assembly::AssemblyError::Unsupported{std::move(what)}}}};
}

// Embedded errors and reject kinds print their own text in their placeholder.
// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const AnalysisError& error) {
  using E = AnalysisError;
  // There is no catch-all lambda, so a new kind of error needs its own entry here before this
  // compiles. std::visit also needs the same return type from each lambda, which is std::string.
  return std::visit(
      welv_common::Overloaded{
          [](const E::Model& e) {
            return fmt::format("model error: {}", to_string(e.error));
          },
          [](const E::Assembly& e) {
            // A refused request and a load out of range say what they refuse in the caller's
            // words; a failure of assembly itself is named as such.
            using A = welv_assembly::AssemblyError;
            // These two kinds skip the "assembly error:" prefix, so a request refused through
            // unsupported() is not presented as a failure of assembly.
            if (std::holds_alternative<A::Unsupported>(e.error->kind) ||
                std::holds_alternative<A::LoadOverflow>(e.error->kind)) {
              return to_string(e.error);
            }
            return fmt::format("assembly error: {}", to_string(e.error));
          },
          [](const E::Solve& e) {
            return fmt::format("solve error: {}", to_string(e.error));
          },
          [](const E::NotConverged& e) {
            return fmt::format("{} did not converge within {} iterations", e.what, e.iterations);
          },
          [](const E::DateBackward& e) {
            // The refused date comes first and the clock second. Equal dates are allowed by the
            // rule in the text: at clock 28, a date of 28 is not backward but 27 is.
            return fmt::format(
                "phasage timeline date {} goes backward from the current clock {} "
                "(creep/shrinkage dates must be non-decreasing)",
                Num{e.date}, Num{e.clock});
          },
          [](const E::LiveTendonOnInactiveBar& e) {
            // The rule covers the time between events too: a bar with a tensioned tendon must be
            // active whenever a Date event passes, even if it is activated again later.
            return fmt::format(
                "phasage Date({}) with a live prestress tendon on DEACTIVATED bar {}: "
                "deferred losses cannot accrue on an inactive bar (deactivating a "
                "tensioned tendon's bar across Date events is rejected)",
                Num{e.date}, e.bar);
          },
          [](const E::LoadOnInactiveBar& e) {
            // Order within the timeline decides this, not the final state: a bar activated by a
            // later event is still refused. cast_segments respects it by placing each Activate
            // before its Charg.
            return fmt::format(
                "phasage increment load targets bar {}, which is not active at this point "
                "of the timeline (a load on an inactive bar would take no effect; activate "
                "the bar before loading it)",
                e.bar);
          },
          [](const E::HingeReject& e) {
            // Both the bar and its end are printed because a bar has two ends, and an event on one
            // says nothing about the other.
            return fmt::format(
                "phasage hinge event on bar {} ({} end) rejected: {}",
                e.bar, bar_end_name(e.end), to_string(e.reason));
          },
          [](const E::CableRegimeReject& e) {
            // The text after the dash comes from lifted_by, so the code that raises the error
            // supplies the wording that closes the message.
            return fmt::format(
                "model carries cable elements, which {} cannot represent (an exact "
                "catenary is a geometric nonlinearity; cables are consumed only by "
                "solve_cable_static) — {}",
                e.driver, e.lifted_by);
          },
          [](const E::StructuralFingerprintMismatch& e) {
            // The stored fingerprint goes first and the presented one second. Swapping them would
            // still compile but would blame the wrong model, and the same holds for the concrete
            // law below.
            return fmt::format(
                "phasing snapshot / tangent belongs to a model with structural fingerprint "
                "{}, but the presented model fingerprints to {} — resuming or "
                "linearizing against a different structure is rejected",
                welv_common::hex18(e.stored), welv_common::hex18(e.presented));
          },
          [](const E::ConcreteFingerprintMismatch& e) {
            return fmt::format(
                "phasing snapshot was saved under a concrete law with fingerprint "
                "{}, but the presented law fingerprints to {} — resuming under "
                "a different time-dependent law is rejected",
                welv_common::hex18(e.stored), welv_common::hex18(e.presented));
          },
          [](const E::SnapshotFieldLength& e) {
            // The length found comes before the length required; a snapshot field of 60 values for
            // a layout of 66 reads "has length 60 but the model layout requires 66".
            return fmt::format(
                "phasing snapshot field {} has length {} but the model layout requires {} "
                "— the snapshot does not fit this model",
                e.field, e.length, e.required);
          },
          [](const E::TangentRefused& e) {
            return fmt::format(
                "saved tangent refused: {}",
                e.reason);
          },
          [](const E::InactiveSupport& e) {
            // One message serves three situations, a support not yet activated, one since
            // deactivated and one absent from the pool, so the node id is the only clue to which
            // of them applies.
            return fmt::format(
                "phasage jack/support event targets support node {}, which is not an "
                "active support at this point of the timeline (never activated, "
                "deactivated, or absent from the support pool) — activate the support "
                "before jacking or replacing it",
                e.node);
          },
          [](const E::JackOnNonRigidDof& e) {
            // The component is stored as a number and named by jacked_dof, so component 2 on node
            // 7 reads "support node 7 along dz".
            return fmt::format(
                "phasage jack on support node {} along {}: the support does not rigidly block "
                "that DOF (a jack imposes a displacement, which only a rigid support's blocked "
                "DOF can carry)",
                e.node, jacked_dof(e.component));
          },
          [](const E::JackScaleOfZero& e) {
            // Scaling multiplies what is already there, and zero times any factor stays zero, so
            // the jack could not move the support.
            return fmt::format(
                "phasage jack FOIS on support node {} along {}: the current "
                "accumulated displacement is exactly zero, so scaling it is meaningless — "
                "use ABSOLU or RELATIF to impose a value",
                e.node, jacked_dof(e.component));
          },
          [](const E::NonFiniteWeight& e) {
            // The first placeholder identifies the weight and the second shows its value, which
            // here is a NaN or an infinity.
            return fmt::format(
                "weighted phasing state: weight {} = {} is not finite — a NaN/Inf weight "
                "would poison every component of the combined state",
                e.weight, Num{e.value});
          },
          [](const E::LedgersInvalidated& e) {
            return fmt::format(
                "the S(G)/S(Po)/S(DeltaP) origin ledgers were invalidated by: {} — a "
                "weighted (ETAT PONDERE-class) state after this event would mis-attribute "
                "the released mixed-origin forces, so the request is rejected",
                e.event);
          },
          [](const E::NoVariantBranches&) -> std::string {
            // The explicit return type is needed: a bare literal would make this lambda return
            // const char*, which differs from the others and would not compile in std::visit.
            return "phasage variant tree has no branches: run_variants requires at least one "
                   "suffix timeline (an empty branch list is a caller bug, not a degenerate "
                   "request)";
          },
          [](const E::StagingReject& e) { return to_string(e.reason); },
          [](const E::PlacementReject& e) {
            return fmt::format("phasage ActivatePlaced rejected: {}", to_string(e.reason));
          },
          [](const E::SauverWithHereditaryKernel& e) {
            // The kernel name is part of the text, so the reader can see which creep kernel blocks
            // the snapshot.
            return fmt::format(
                "SAUVER on a phasage run with the hereditary '{}' creep kernel: the stress "
                "histories are not part of the snapshot schema, so the snapshot would "
                "silently resume wrong — snapshot/resume is supported on one_shot runs "
                "only",
                e.kernel);
          },
          [](const E::ModifySectionReject& e) {
            // The bar is added here, outside the reason's own text; the cable and Grout rejects
            // below print their reason alone after the prefix.
            return fmt::format(
                "phasage ModifySection on bar {} rejected: {}",
                e.bar, to_string(e.reason));
          },
          [](const E::CablePhaseReject& e) {
            return fmt::format("phasage cable event rejected: {}", to_string(e.reason));
          },
          [](const E::GroutReject& e) {
            return fmt::format("phasage Grout event rejected: {}", to_string(e.reason));
          },
          [](const E::CoupledCableElement& e) {
            // The cable id is added in front because the inner error is rendered separately, by
            // its own to_string.
            return fmt::format(
                "phasage coupled increment: cable element {}: {}",
                e.cable, to_string(e.error));
          },
          [](const E::CoupledIncrementNotConverged& e) {
            // A stalled line search (no step lowers the residual) meets the same arithmetic in a
            // smaller increment, so only the iteration cap advises one.
            if (e.stalled) {
              return fmt::format(
                  "phasage coupled cable+frame increment: no convergence after {} iterations "
                  "(residual {:.3e} > tol {:.3e}; no step along the Newton direction lowers "
                  "it); check for a slack-degenerate (e.g. weightless compressed) cable",
                  e.iterations, Num{e.residual}, Num{e.tol});
            }
            // Reached when the iteration cap ended the run without a stall. The residual and the
            // tolerance share one format so their sizes can be compared directly.
            return fmt::format(
                "phasage coupled cable+frame increment: no convergence after {} iterations "
                "(residual {:.3e} > tol {:.3e}); check for a slack-degenerate (e.g. "
                "weightless compressed) cable or split the event into smaller increments",
                e.iterations, Num{e.residual}, Num{e.tol});
          },
          [](const E::RegimeGuard& e) {
            return fmt::format("phasage analysis-regime guard: {}", to_string(e.reason));
          },
          [](const E::SecondOrderIncrement& e) {
            // The code stands in brackets apart from the free text of the detail, so it can be
            // picked out of the message; the Corotational message keeps the same layout.
            return fmt::format("phasage SecondOrder stage increment [{}]: {}", e.code, e.detail);
          },
          [](const E::CorotationalIncrement& e) {
            return fmt::format("phasage Corotational stage increment [{}]: {}", e.code, e.detail);
          },
          [](const E::Interrupted&) { return std::string("interrupted"); },
          [](const E::StartDateNotFinite& e) {
            return fmt::format(
                "phasage start date {} is not finite (creep/shrinkage dates must be finite days)",
                Num{e.t0});
          },
          [](const E::DateNotFinite& e) {
            // A separate kind from DateBackward: a NaN compares false with any clock, so a test of
            // the form date < clock does not catch it.
            return fmt::format(
                "phasage timeline date {} is not finite (creep/shrinkage dates must be finite "
                "days)",
                Num{e.date});
          },
          [](const E::TendonForceNotPositive& e) {
            // The forces met on the way are results: four significant digits tell the story
            // and keep the text short whatever their size.
            std::string loss;
            // There is no default, so a new kind of loss needs its own case; otherwise `loss`
            // stays empty and the message has nothing between the bar number and the closing
            // advice.
            switch (e.loss) {
              case E::TendonLoss::Instantaneous:
                // All four numbers are taken from the error and nothing is recomputed, so the code
                // raising it must set friction and set_back as well as before and after. The other
                // two cases do not read those two fields.
                loss = fmt::format(
                    "friction ({:.4g}) and anchorage set-back ({:.4g}) take the jacking force "
                    "{:.4g} to {:.4g}",
                    Num{e.friction}, Num{e.set_back}, Num{e.before}, Num{e.after});
                break;
              case E::TendonLoss::ElasticShortening:
                loss = fmt::format("elastic shortening takes its force from {:.4g} to {:.4g}",
                                   Num{e.before}, Num{e.after});
                break;
              case E::TendonLoss::Deferred:
                // Only this case prints the date, since these losses build up over time. With four
                // digits a force of 1234567 reads 1.235e+06.
                loss = fmt::format(
                    "the deferred losses of Date({}) take its force from {:.4g} to {:.4g}",
                    Num{e.date}, Num{e.before}, Num{e.after});
                break;
            }
            // A force of exactly 0 is refused as well as a negative one, as the text's "above 0"
            // says.
            return fmt::format(
                "prestress tendon {} on bar {}: {}; it must stay above 0: check delta, ep, ap and "
                "their units",
                e.tendon, e.bar, loss);
          },
          [](const E::TendonSetback& e) {
            // Rebuilds the prestress library's own error and borrows its text, so both places word
            // an anchorage set-back alike and no phasage prefix is added.
            return welv_model::prestress::to_string(
                welv_model::prestress::AnchorSetError{e.delta, e.length});
          },
          [](const E::SnapshotIdNotInModel& e) {
            // `kind` is the word printed before the id, which tells the reader which list of the
            // model to search, since ids of different records may coincide.
            return fmt::format(
                "phasing snapshot field {} names {} {}, which is not in the model — the snapshot "
                "does not fit this model",
                e.field, e.kind, e.id);
          },
          [](const E::BadInput& e) { return e.text; }
      },
      error.kind);
}

}  // namespace welv_analysis
