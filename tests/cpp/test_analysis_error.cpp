/*
 * Pins the exact wording of the analysis errors and of the reject kinds nested in them, together
 * with the position of each error in its variant. The texts are checked by tables: a row holds an
 * error built by hand and the sentence expected from it, and a loop compares the two. No model is
 * built and no analysis runs, so a failure points at the conversion to text or at the layout of
 * the error types. The last test leaves texts aside and checks that boxed errors compare by
 * content.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/reject_kinds.hpp"
#include "analysis/nonlinear/driver_error.hpp"
#include "assembly/assembly_error.hpp"
#include "cable/cable_error.hpp"
#include "common/number_text.hpp"
#include "model/model_error.hpp"
#include "solver/solve_error.hpp"

using welv_analysis::AnalysisError;
using welv_assembly::AssemblyError;
using welv_cable::CableError;
using welv_model::ModelError;
using welv_solver::SolveError;
using namespace welv_analysis;

// One rendered text beside the expected one. The conversion runs while the row is being built, so
// kinds of different types (hinge, staging, cable, regime and so on) fit in one table of plain
// strings. The price is that a row no longer knows which kind it came from: a mismatch is
// recognised by its wording.
struct TextRow {
  std::string got;
  std::string want;
};

// Every staged-construction reject kind, in declaration order, with its exact text.
TEST(RejectKinds, Texts) {
  // The inner braces build one alternative with its values, the outer ones the kind that holds it.
  // Values are chosen to show up in the text: bar -3 keeps its sign, and the clock 0.0000001 must
  // come out as 1e-7. Regime names such as SecondOrder are values too, printed as given. Adjacent
  // literals are joined into one string, so where a sentence is split does not matter, but the
  // space at the end of a piece does. The inactive-bar text stands twice, because the hinge and
  // the section-change kinds each have their own alternative for it.
  const TextRow rows[] = {
      {to_string(HingeRejectKind{HingeRejectKind::NoDofReleased{}}),
       "the hinge releases no DOF (set ry and/or rz; to remove a hinge use "
       "CloseHinge)"},
      {to_string(HingeRejectKind{HingeRejectKind::BarNotActive{}}),
       "the bar is not an active bar of the model at this event (activate it "
       "first)"},
      {to_string(HingeRejectKind{HingeRejectKind::OpenHingeExists{}}),
       "an OPEN phase hinge already exists at this bar end (use ReplaceHinge to "
       "swap its released DOF set)"},
      {to_string(HingeRejectKind{HingeRejectKind::NoOpenHinge{}}),
       "no OPEN phase hinge exists at this bar end (nothing to close / replace)"},
      {to_string(HingeRejectKind{HingeRejectKind::HingeClosed{}}),
       "the hinge here was closed (clavage); re-opening would have to spring "
       "back the moment locked in since closure, which is not implemented"},
      {to_string(HingeRejectKind{HingeRejectKind::ReleasedByArt{}}),
       "the DOF is already released by the bar's own static end releases (ART); "
       "a later clavage would stiffen a model-declared permanent release"},
      {to_string(HingeRejectKind{HingeRejectKind::EndForceNonZero{"bar 4 origin"}}),
       "the accumulated end force at bar 4 origin is non-zero; placing a hinge "
       "there must release it (spring-back), which is not implemented — place "
       "hinges on moment-free joints or before loading"},
      {to_string(StagingRejectKind{StagingRejectKind::EnvCombRejected{}}),
       "ENV COMB over phasing states is rejected: a non-superposable (nonlinear staged) state "
       "cannot be linearly summed — use a pointwise ENV envelope (etat_envelope), which reads each "
       "staged state as-is"},
      {to_string(StagingRejectKind{StagingRejectKind::UnknownEtat{"after deck"}}),
       "no ETAT labelled 'after deck' in this phasage run"},
      {to_string(StagingRejectKind{StagingRejectKind::EmptyEnvelopeSelection{}}),
       "phasage envelope selection is empty: no ETAT state to envelope (an "
       "envelope of zero states has no extreme)"},
      {to_string(StagingRejectKind{StagingRejectKind::EnvelopeShapeMismatch{}}),
       "phasage envelope states differ in shape (DOF count or bar set): they "
       "cannot be enveloped component-wise"},
      {to_string(StagingRejectKind{StagingRejectKind::EmptyChain{}}),
       "SUITE phasage chain has no stages: chain_phasage requires at least one "
       "stage timeline (an empty stage list is a caller bug, not a degenerate "
       "request)"},
      {to_string(StagingRejectKind{StagingRejectKind::PseNotImplemented{}}),
       "staged construction on a PLASTIC/yielding soil bed (solve_phasage_pse) is not implemented: "
       "the plastic-soil mechanism (soil_spring / solve_plastic_soil) is wired into the STATIC "
       "solver only, and a staged plastic-soil increment-wise active-set is not available — "
       "recognized as a distinct execution mode and rejected, NOT silently run through the "
       "linear-elastic phasage path. A LINEAR-elastic soil bed (bar_soil) runs correctly through "
       "the plain solve_phasage"},
      {to_string(PlacementRejectKind{PlacementRejectKind::UnknownBar{-3}}),
       "bar -3 is not a bar of the model (the placement ledger needs the bar's "
       "geometry; unlike plain Activate, ActivatePlaced rejects unknown ids)"},
      {to_string(PlacementRejectKind{PlacementRejectKind::UnknownCarrier{17}}),
       "carrier node 17 is not a node of the model"},
      {to_string(PlacementRejectKind{PlacementRejectKind::CarrierNotPlaced{18}}),
       "carrier node 18 is not part of the placed structure at this event (not "
       "incident to an active bar, not an active support) — there is no "
       "deformed state to lever the placement from"},
      {to_string(PlacementRejectKind{PlacementRejectKind::EquidistantCarriers{5, 2, 9}}),
       "node 5 would be placed from two distinct equidistant carriers (2 and 9) "
       "whose repercussions disagree in general — split the activation into "
       "ordered events or name an explicit carrier"},
      {to_string(CablePhaseRejectKind{CablePhaseRejectKind::NoCableElements{}}),
       "the model has no cable elements: add them (add_cable_element) and run the cable-aware "
       "driver (solve_phasage_cables)"},
      {to_string(CablePhaseRejectKind{CablePhaseRejectKind::EmptyEvent{}}),
       "the event names no cable (empty list) — a cable event must order "
       "something"},
      {to_string(CablePhaseRejectKind{CablePhaseRejectKind::UnknownCable{101}}),
       "cable element 101 does not exist in the model"},
      {to_string(CablePhaseRejectKind{CablePhaseRejectKind::DuplicateCable{102}}),
       "cable element 102 appears twice in one event — two simultaneous orders "
       "for one cable are ambiguous; split into ordered events"},
      {to_string(CablePhaseRejectKind{CablePhaseRejectKind::AlreadyActive{103}}),
       "cable element 103 is already active — re-activation has no re-cast "
       "semantics (use TensionCables to change its tension/length)"},
      {to_string(CablePhaseRejectKind{CablePhaseRejectKind::NotActive{104}}),
       "cable element 104 is not active at this point of the timeline — ActivateCables first (a "
       "first tensioning does not activate a cable)"},
      {to_string(CablePhaseRejectKind{CablePhaseRejectKind::AnchorNotActive{105, 12}}),
       "cable element 105: anchor node 12 is not part of the active structure "
       "(no active bar reaches it and it carries no active support) — the "
       "staged auto-clamp would park the cable pull in a phantom reaction; "
       "activate the carrying bar/support first"},
      {to_string(CablePhaseRejectKind{CablePhaseRejectKind::BadLength{106, -0.25}}),
       "cable element 106: the ordered/resulting unstrained length -0.25 must "
       "be finite and > 0"},
      {to_string(CablePhaseRejectKind{CablePhaseRejectKind::ThermalNotFinite{"delta_t"}}),
       "CableThermal input delta_t is not finite"},
      {to_string(CablePhaseRejectKind{CablePhaseRejectKind::DateWithActiveCables{28.5}}),
       "Date(28.5) with ACTIVE cable elements: the cable-creep coupling of the interval is not "
       "implemented — advance the clock before activating cables, or keep the cable stages "
       "date-free"},
      {to_string(CablePhaseRejectKind{CablePhaseRejectKind::JackReactionWithCables{7}}),
       "JackToZero(Reaction) on support node 7 while cables are active: the "
       "unit-influence reaction-zeroing algebra is linear-only and a "
       "catenary-coupled structure violates it — use Jack with an explicit "
       "displacement, or JackToZero(Displacement)"},
      {to_string(CablePhaseRejectKind{CablePhaseRejectKind::FreeDofNoStiffness{8, 4}}),
       "node 8 component 4 is free but carries no stiffness source (no bar, no "
       "spring; cables carry no moment and no rotational stiffness) — block it "
       "with a support"},
      {to_string(RegimeRejectKind{RegimeRejectKind::EventUnderRegime{"Jack", "SecondOrder"}}),
       "event Jack under the SecondOrder regime: its algebra is a superposition (linear-only) "
       "construct — switch back with SetRegime(Linear) first, or keep the stage linear"},
      {to_string(RegimeRejectKind{RegimeRejectKind::OpenHinges{"Corotational"}}),
       "SetRegime(Corotational) with OPEN phase hinges: a hinge is an ART-class end release, "
       "unrepresentable in both GNL tangents — clavage (CloseHinge) first"},
      {to_string(RegimeRejectKind{RegimeRejectKind::ActiveCables{"SecondOrder"}}),
       "SetRegime(SecondOrder) with ACTIVE cable elements: the coupled cable kernel composes a "
       "LINEAR frame; a GNL frame with exact catenaries is not supported"},
      {to_string(RegimeRejectKind{RegimeRejectKind::LiveLossTendons{"SecondOrder"}}),
       "SetRegime(SecondOrder) with live loss-tracked tendons: the K = 1 "
       "elastic redistribution is a superposition construct — tension after the "
       "GNL stage, or use constant-force tendons"},
      {to_string(RegimeRejectKind{RegimeRejectKind::VolterraKernel{"SecondOrder", "volterra"}}),
       "SetRegime(SecondOrder) on a volterra-kernel run: the Volterra integrator re-walks the full "
       "stress history per window (the out-of-loop oracle — exactness over speed) and is not "
       "interleaved with the GNL machinery; the supported composition is kernel kelvin_chain x "
       "regime second_order"},
      {to_string(RegimeRejectKind{RegimeRejectKind::CorotationalKernel{"kelvin_chain"}}),
       "SetRegime(corotational) on a kelvin_chain-kernel run: the corotational increment starts "
       "stress-free at the accumulated configuration (no initial-force slot in the co-rotational "
       "element), so the locked-in compression that drives and amplifies interleaved creep would "
       "be silently absent — use SecondOrder"},
      {to_string(RegimeRejectKind{RegimeRejectKind::SauverGnl{"S1", "stage 3 ran SecondOrder"}}),
       "SAUVER 'S1' on a GNL-bearing timeline (stage 3 ran SecondOrder): the regime stamps are not "
       "part of snapshot schema v2 and a silently stamp-less snapshot would resume claiming "
       "all-linear provenance — hard reject"},
      {to_string(ModifySectionRejectKind{ModifySectionRejectKind::BarNotActive{}}),
       "the bar is not an active bar of the model at this event (activate it "
       "first)"},
      {to_string(ModifySectionRejectKind{ModifySectionRejectKind::UnknownSection{44}}),
       "section 44 does not exist in the model's section pool"},
      {to_string(
           ModifySectionRejectKind{ModifySectionRejectKind::UnderTimeDependentLaw{0.0000001}}),
       "the bar is subject to the run's time-dependent law (live creep clock t0 = 1e-7 days spans "
       "the swap): a later Date would creep the OLD layer's locked-in forces on the NEW section's "
       "rigidities (creep is not tracked per layer); scope the law away from this bar "
       "(concrete.material) or swap before activation under the law"},
      {to_string(GroutRejectKind{GroutRejectKind::EmptyList{}}),
       "Grout names no bar (empty list)"},
      {to_string(GroutRejectKind{GroutRejectKind::NoLiveTendon{31}}),
       "Grout: bar 31 carries no live tendon to grout (tension it first)"},
      {to_string(GroutRejectKind{GroutRejectKind::AlreadyBonded{32}}),
       "Grout: every live tendon on bar 32 is already bonded (double-grout)"},
  };
  // EXPECT rather than ASSERT, so one run reports each text that differs and not just the first.
  // The comparison is of whole strings: a plain hyphen in place of a long dash, or a lost space,
  // fails. Nothing here counts the rows against the kinds, unlike the AnalysisError table below,
  // so a new reject kind needs its row added by hand.
  for (const TextRow& r : rows) EXPECT_EQ(r.got, r.want);
}

// These names become part of longer texts: the hinge row of the AnalysisError table expects "bar
// 12 (Extremity end)" for BarEnd::Extremity. A changed name therefore fails here and there. The
// lower-case "bar 4 origin" in the table above is a different matter, as that row passes it in as
// a ready-made string.
TEST(RejectKinds, BarEndNames) {
  EXPECT_EQ(bar_end_name(BarEnd::Origin), "Origin");
  EXPECT_EQ(bar_end_name(BarEnd::Extremity), "Extremity");
}

// One row per variant, in variant order: the index of each row is the
// variant's fixed number.
TEST(AnalysisError, Texts) {
  using E = AnalysisError;
  // Keeps the error itself and not its text, as TextRow does, because the loop below also needs
  // the index of the alternative that the error holds.
  struct Row {
    AnalysisError error;
    std::string text;
  };
  // A new alternative gets its row at the same place as in the variant, not at the end by habit.
  // The values cover the number formats: fingerprint 255 is padded to sixteen hex digits, a
  // tolerance of 2500 reads 2.500e3, 0.006 reads 6e-3, a force of 1500.5 is shortened to 1500
  // while -20.25 stays whole, and non-finite values read NaN and -inf. Nested errors differ in
  // what is put before them: a placement reject gains "phasage ActivatePlaced rejected: ", whereas
  // a staging reject and a bad input are passed on bare.
  const Row rows[] = {
      {E::Model{ModelError{ModelError::ZeroLength{7, {}}}},
       "model error: bar 7 has zero length"},
      {E::Assembly{AssemblyError{AssemblyError::BadReference{"bar 7 node 12"}}},
       "assembly error: bad reference: bar 7 node 12"},
      {E::Solve{SolveError{SolveError::Kind::Backend, "out of memory"}},
       "solve error: solver backend failure (out of memory)"},
      {E::NotConverged{"nonlinear Winkler soil", 50},
       "nonlinear Winkler soil did not converge within 50 iterations"},
      {E::DateBackward{28, 28.5},
       "phasage timeline date 28 goes backward from the current clock 28.5 "
       "(creep/shrinkage dates must be non-decreasing)"},
      {E::LiveTendonOnInactiveBar{90.25, 6},
       "phasage Date(90.25) with a live prestress tendon on DEACTIVATED bar 6: "
       "deferred losses cannot accrue on an inactive bar (deactivating a "
       "tensioned tendon's bar across Date events is rejected)"},
      {E::LoadOnInactiveBar{-4},
       "phasage increment load targets bar -4, which is not active at this "
       "point of the timeline (a load on an inactive bar would take no effect; "
       "activate the bar before loading it)"},
      {E::HingeReject{12, BarEnd::Extremity, {HingeRejectKind::NoOpenHinge{}}},
       "phasage hinge event on bar 12 (Extremity end) rejected: no OPEN phase "
       "hinge exists at this bar end (nothing to close / replace)"},
      {E::CableRegimeReject{"influence lines", "a later item"},
       "model carries cable elements, which influence lines cannot represent (an exact catenary is "
       "a geometric nonlinearity; cables are consumed only by solve_cable_static) — a later item"},
      {E::StructuralFingerprintMismatch{255, 0x0123456789abcdefULL},
       "phasing snapshot / tangent belongs to a model with structural "
       "fingerprint 0x00000000000000ff, but the presented model fingerprints to "
       "0x0123456789abcdef — resuming or linearizing against a different "
       "structure is rejected"},
      {E::ConcreteFingerprintMismatch{0xffffffffffffffffULL, 0},
       "phasing snapshot was saved under a concrete law with fingerprint "
       "0xffffffffffffffff, but the presented law fingerprints to "
       "0x0000000000000000 — resuming under a different time-dependent law is "
       "rejected"},
      {E::SnapshotFieldLength{"u_full", 12, 18},
       "phasing snapshot field u_full has length 12 but the model layout "
       "requires 18 — the snapshot does not fit this model"},
      {E::TangentRefused{"stale active set"},
       "saved tangent refused: stale active set"},
      {E::InactiveSupport{3},
       "phasage jack/support event targets support node 3, which is not an "
       "active support at this point of the timeline (never activated, "
       "deactivated, or absent from the support pool) — activate the support "
       "before jacking or replacing it"},
      {E::JackOnNonRigidDof{3, 2},
       "phasage jack on support node 3 along dz: the support does not rigidly block that "
       "DOF (a jack imposes a displacement, which only a rigid support's blocked DOF can "
       "carry)"},
      {E::JackScaleOfZero{9, 5},
       "phasage jack FOIS on support node 9 along rz: the current "
       "accumulated displacement is exactly zero, so scaling it is meaningless "
       "— use ABSOLU or RELATIF to impose a value"},
      {E::NonFiniteWeight{"G", std::nan("")},
       "weighted phasing state: weight G = NaN is not finite — a NaN/Inf weight "
       "would poison every component of the combined state"},
      {E::LedgersInvalidated{"ReplaceSupport(4)"},
       "the S(G)/S(Po)/S(DeltaP) origin ledgers were invalidated by: ReplaceSupport(4) — a "
       "weighted (ETAT PONDERE-class) state after this event would mis-attribute the released "
       "mixed-origin forces, so the request is rejected"},
      {E::NoVariantBranches{},
       "phasage variant tree has no branches: run_variants requires at least "
       "one suffix timeline (an empty branch list is a caller bug, not a "
       "degenerate request)"},
      {E::StagingReject{{StagingRejectKind::UnknownEtat{"final"}}},
       "no ETAT labelled 'final' in this phasage run"},
      {E::PlacementReject{{PlacementRejectKind::UnknownCarrier{17}}},
       "phasage ActivatePlaced rejected: carrier node 17 is not a node of the "
       "model"},
      {E::SauverWithHereditaryKernel{"volterra"},
       "SAUVER on a phasage run with the hereditary 'volterra' creep kernel: the stress histories "
       "are not part of the snapshot schema, so the snapshot would silently resume wrong — "
       "snapshot/resume is supported on one_shot runs only"},
      {E::ModifySectionReject{8, {ModifySectionRejectKind::UnknownSection{44}}},
       "phasage ModifySection on bar 8 rejected: section 44 does not exist in "
       "the model's section pool"},
      {E::CablePhaseReject{{CablePhaseRejectKind::UnknownCable{101}}},
       "phasage cable event rejected: cable element 101 does not exist in the "
       "model"},
      {E::GroutReject{{GroutRejectKind::EmptyList{}}},
       "phasage Grout event rejected: Grout names no bar (empty list)"},
      {E::CoupledCableElement{21, {CableError::L0NotPositive{-1}}},
       "phasage coupled increment: cable element 21: cable L0 must be > 0 (got "
       "-1)"},
      {E::CoupledIncrementNotConverged{60, 1e-10, 2500},
       "phasage coupled cable+frame increment: no convergence after 60 "
       "iterations (residual 1.000e-10 > tol 2.500e3); check for a "
       "slack-degenerate (e.g. weightless compressed) cable or split the event "
       "into smaller increments"},
      {E::RegimeGuard{{RegimeRejectKind::OpenHinges{"Corotational"}}},
       "phasage analysis-regime guard: SetRegime(Corotational) with OPEN phase hinges: a hinge is "
       "an ART-class end release, unrepresentable in both GNL tangents — clavage (CloseHinge) "
       "first"},
      {E::SecondOrderIncrement{"beyond_critical", "load factor 1.2 above the critical 1.1"},
       "phasage SecondOrder stage increment [beyond_critical]: load factor 1.2 "
       "above the critical 1.1"},
      {E::CorotationalIncrement{"not_converged", "30 iterations"},
       "phasage Corotational stage increment [not_converged]: 30 iterations"},
      {E::Interrupted{}, "interrupted"},
      {E::StartDateNotFinite{-std::numeric_limits<double>::infinity()},
       "phasage start date -inf is not finite (creep/shrinkage dates must be finite days)"},
      {E::DateNotFinite{std::numeric_limits<double>::quiet_NaN()},
       "phasage timeline date NaN is not finite (creep/shrinkage dates must be finite days)"},
      {E::TendonSetback{0.006, 0.0},
       "anchorage_setback_bounded: draw-in delta = 6e-3 requested on a tendon of non-positive "
       "length l = 0 (no geometry to absorb the slip)"},
      {E::SnapshotIdNotInModel{"hinges[0].bar", "bar", 999},
       "phasing snapshot field hinges[0].bar names bar 999, which is not in the model — the "
       "snapshot does not fit this model"},
      {E::BadInput{"creep phasing t0 must be finite (got NaN)"},
       "creep phasing t0 must be finite (got NaN)"},
      {E::TendonForceNotPositive{4, 2, E::TendonLoss::Deferred, 1500.5, -20.25, 0.0, 0.0, 100},
       "prestress tendon 2 on bar 4: the deferred losses of Date(100) take its force from 1500 to "
       "-20.25; it must stay above 0: check delta, ep, ap and their units"},
  };
  // Ties the table to the variant: an alternative added without a row, or a row left behind after
  // one is removed, fails here. ASSERT ends the test at that point, since with the counts apart
  // the index checks below would mostly repeat the same news for each row after the gap. The count
  // alone would not notice two alternatives that changed places; the loop does that.
  ASSERT_EQ(std::size(rows), std::variant_size_v<AnalysisError::Kind>);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // The row number must equal the variant index. DateBackward, the fifth row, has to sit at
    // index 4; an alternative inserted before it would move it to 5 and fail this line for it and
    // for the rows after it. The index is thus held fixed even when no text changes, so reordering
    // the variant cannot pass unnoticed.
    EXPECT_EQ(rows[i].error.kind.index(), i);
    // Checked even when the index is wrong, so that a shifted variant and a changed text are
    // reported separately. For a wrapped error this covers both layers, the prefix and the inner
    // text: bar 7 of zero length must give "model error: " followed by the model's own sentence.
    EXPECT_EQ(welv_analysis::to_string(rows[i].error), rows[i].text);
  }
  // Short of the iteration cap the coupled increment stalled: a smaller increment would not
  // help, and the text does not advise one.
  EXPECT_EQ(welv_analysis::to_string(AnalysisError{E::CoupledIncrementNotConverged{
                                                    7, 1.6e-8, 1.1e-8, true}}),
            "phasage coupled cable+frame increment: no convergence after 7 iterations "
            "(residual 1.600e-8 > tol 1.100e-8; no step along the Newton direction lowers it); "
            "check for a slack-degenerate (e.g. weightless compressed) cable");
}

// The residual gate's failure nests three texts: the analysis prefix, the
// solver's near-singular text and the gate's own detail.
TEST(AnalysisError, NestedNearSingularText) {
  // The detail is put together here in the form the gate gives it, so that the test needs no
  // near-singular matrix. The residual goes through Num because a bare double under {:.2e} would
  // print as 2.41e-03, while the expected text has the exponent without padding: 0.00241 becomes
  // 2.41e-3. The negative case id shows that the sign comes through.
  const std::string detail = fmt::format(
      "load case {}: relative residual ‖K·u − F‖/‖F‖ = {:.2e} (after one refinement step); the "
      "model is near-singular — check for a near-mechanism or under-restrained DOF",
      -3, welv_common::Num{0.00241});
  // The formatted detail travels as an opaque string: SolveError holds it beside its kind, and the
  // analysis error holds the SolveError. Neither layer is given the residual as a number, so its
  // digits are settled before this line.
  const AnalysisError e{AnalysisError::Solve{SolveError{SolveError::Kind::NearSingular, detail}}};
  // Read from the outside in: "solve error: " comes from the analysis layer, "near-singular system
  // (...)" and the closing advice after the bracket from the solver's kind, and the bracket holds
  // the detail unchanged. The advice belongs to this kind: the Backend row of the table above has
  // a bracketed detail too, but ends right after it. The model is called near-singular inside the
  // bracket and under-restrained both inside and after it; the repetition is expected.
  EXPECT_EQ(welv_analysis::to_string(e),
            "solve error: near-singular system (load case -3: relative residual ‖K·u − F‖/‖F‖ = "
            "2.41e-3 (after one refinement step); the model is near-singular — check for a "
            "near-mechanism or under-restrained DOF); the model is under-restrained (a "
            "near-mechanism) and the solution is unreliable");
}

// A driver's error holds the analysis error it wraps boxed: two holders compare by the whole
// errors they hold (kind, values and place), whether they share one or not.
TEST(AnalysisError, HeldByADriverErrorComparesByValue) {
  using Held = welv_analysis::nonlinear::DriverErrorCore::Analysis;
  // Builds a new error on each call, so two holders filled from separate calls start from separate
  // objects. Only the iteration count varies, which lets a row differ from the reference in that
  // one value.
  const auto not_converged = [](std::uint64_t iterations) {
    return AnalysisError{AnalysisError::NotConverged{"uplift", iterations}};
  };
  // Same alternative and same 30 iterations as the reference; only the place is added below. This
  // isolates the place: a comparison that looked at the kind and its values alone would call the
  // two equal.
  AnalysisError placed = not_converged(30);
  placed.event = AnalysisError::EventPlace{3, 9, "charg"};
  // The reference for the rows below. It is filled from its own call and has no place set, so
  // `placed` differs from it in exactly that respect.
  const Held held{not_converged(30)};
  // The rows go from nearest to furthest. A copy of the reference must be equal, and so must a
  // holder built separately with equal content, which a comparison of addresses would get wrong.
  // The next three must differ, each for its own reason: 31 iterations against 30, a place that
  // the reference lacks, and another alternative altogether. Dropping one of them would leave that
  // part of the comparison untested.
  const struct {
    Held other;
    bool equal;
  } rows[] = {
      {held, true},
      {Held{not_converged(30)}, true},
      {Held{not_converged(31)}, false},
      {Held{placed}, false},
      {Held{AnalysisError{AnalysisError::Interrupted{}}}, false},
  };
  // By reference, so the comparison works on the holders stored in the table and makes no further
  // copies of them.
  for (const auto& row : rows) {
    // Both sides are plain bools, so a failure by itself would print no more than true against
    // false. The streamed text of the row's error tells which case it was, at least as far as the
    // wording differs between rows.
    EXPECT_EQ(held == row.other, row.equal) << welv_analysis::to_string(row.other.error);
  }
}
