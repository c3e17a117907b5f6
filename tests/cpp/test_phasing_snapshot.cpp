// SAUVER images: what a SAUVER refuses, the canonical image, the rebuild of a state from an
// image with its refusals, and the saved tangent about an image.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/phasing/run.hpp"
#include "analysis/phasing/snapshot.hpp"
#include "analysis/tangent/tangent_state.hpp"
#include "fixtures.hpp"
#include "io/snapshot_json.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace {

using namespace asmtest;
using namespace welv_analysis::phasing;
using welv_analysis::AnalysisError;
using welv_analysis::BarEnd;
using welv_analysis::CaseResult;

constexpr double kL = 10.0;
constexpr double kQ = 1e4;

// Nodes 1, 2, 3 along X; bar 1 from 1 to 2, bar 2 from 2 to 3; nodes 1 and 3 fixed.
Model two_bars() {
  Model m = base_model();
  m.materials[0].e = 2.1e11;
  // The second section gives the override case below a valid target, so that its refusal comes
  // from the bar and not from the section.
  m.sections = {{1, "s", ConstantSection{props(kA, kJ, 1e-4, kIz)}},
                {2, "t", ConstantSection{props(kA, kJ, 2e-4, kIz)}}};
  m.nodes = {{1, {0, 0, 0}}, {2, {kL, 0, 0}}, {3, {2 * kL, 0, 0}}};
  m.bars = {bar(1, 1, 2), bar(2, 2, 3)};
  m.supports = {fixed(1), fixed(3)};
  return m;
}

welv_model::creep::TimeDependentConcrete concrete() {
  welv_model::creep::TimeDependentConcrete c;
  c.fck = 30.0;
  return c;
}

PhaseEvent activate(std::vector<Id> bars, std::vector<Id> supports) {
  return {PhaseEvent::Activate{std::move(bars), std::move(supports)}};
}
PhaseEvent charg(Id bar, double wz) {
  return {PhaseEvent::Charg{{BarUniform{LoadFrame::Global, bar, 0, 0, wz}}}};
}
PhaseEvent sauver(std::string label) { return {PhaseEvent::Sauver{std::move(label)}}; }

// The names passed to the writer are fixed, so two texts differ only if the images do.
std::string text_of(const PhasingSnapshot& s) {
  return welv_io::snapshot_to_json(s, {"g", "n"}).value_or("unwritable");
}

// A run with two hinges, an ETAT, a date and an unknown bar 999, saved as "S".
PhasageRun saved_run(const Model& m, const welv_model::creep::TimeDependentConcrete& law) {
  PhasageRun run = must(PhasageRun::new_with_kernel(resolved(m), law, CreepKernel{}, 28.0));
  // Bars, supports and hinges are given out of order on purpose, so that the sorted image shows
  // real sorting. The ETAT comes before the date, which puts it at date 28 while the image is
  // taken at 60.
  const std::vector<PhaseEvent> events = {
      activate({2, 1, 999}, {3, 1}),
      {PhaseEvent::PlaceHinge{2, BarEnd::Origin, true, false}},
      {PhaseEvent::PlaceHinge{1, BarEnd::Extremity, false, true}},
      charg(1, -kQ),
      {PhaseEvent::Etat{"E"}},
      {PhaseEvent::Date{60.0}},
      sauver("S")};
  const auto ok = run.run(events);
  // EXPECT and not ASSERT: a fatal GoogleTest assertion needs a function returning void, and this
  // one returns the run.
  EXPECT_TRUE(ok) << (ok ? "" : welv_analysis::to_string(ok.error()));
  return run;
}

TEST(PhasingSnapshot, ImageIsCanonicalAndRebuildsToTheSameImage) {
  const Model m = two_bars();
  const auto law = concrete();
  PhasageRun run = saved_run(m, law);
  ASSERT_EQ(run.snapshots.size(), 1u);
  const PhasingSnapshot& s = run.snapshots[0].second;
  EXPECT_EQ(s.label, "S");
  EXPECT_EQ(s.active_bars, (std::vector<Id>{1, 2, 999}));
  EXPECT_EQ(s.active_supports, (std::vector<Id>{1, 3}));
  // Hinges are ordered by bar, then by end, so the hinge on bar 1 comes first although it was
  // placed second.
  ASSERT_EQ(s.hinges.size(), 2u);
  EXPECT_EQ(s.hinges[0].bar, 1);
  EXPECT_EQ(s.hinges[1].end, BarEnd::Origin);
  EXPECT_EQ(s.date, 60.0);
  // The start date is kept apart from the current date: 28 against 60.
  EXPECT_EQ(s.t0_start, 28.0);
  EXPECT_EQ(s.etats.size(), 1u);
  EXPECT_EQ(s.concrete_fingerprint, concrete_law_fingerprint(law));

  // The unknown bar 999 is kept: a plain activation accepts it, so a genuine run holds it.
  auto rebuilt = from_snapshot(run.ctx, s);
  ASSERT_TRUE(rebuilt.has_value()) << welv_analysis::to_string(rebuilt.error());
  // Regime stamps are not part of the image, so a rebuilt state starts with none and in the linear
  // regime. SAUVER can only allow this because it refuses timelines with second-order work.
  EXPECT_TRUE(rebuilt->regime_stamps.empty());
  EXPECT_EQ(rebuilt->regime, AnalysisRegime::Linear);
  // Saving the rebuilt state under the same label must give the same text; a field lost or
  // reordered by the round trip would show up here.
  EXPECT_EQ(text_of(to_snapshot(*rebuilt, run.ctx, "S")), text_of(s));
}

TEST(PhasingSnapshot, ConcreteFingerprintFollowsEveryField) {
  const auto law = concrete();
  EXPECT_EQ(concrete_law_fingerprint(law), concrete_law_fingerprint(concrete()));
  // rfind with position 0 can only match at the start, so the result 0 means that the text begins
  // with this prefix.
  EXPECT_EQ(concrete_law_text(law).rfind("TimeDependentConcrete { code: Ec2, fck: ", 0), 0u);
  auto a = law;
  a.material = 0;
  auto b = law;
  b.tensile_creep = false;
  auto c = law;
  c.cement = welv_model::creep::CementClass::Rapid;
  auto d = law;
  // A value this small would print as zero with a fixed number of decimals, so the text behind the
  // fingerprint must keep the full range of a double.
  d.ag = 1e-300;
  for (const auto& other : {a, b, c, d}) {
    EXPECT_NE(concrete_law_fingerprint(other), concrete_law_fingerprint(law));
  }
}

TEST(PhasingSnapshot, RebuildRefusals) {
  const Model m = two_bars();
  const auto law = concrete();
  PhasageRun run = saved_run(m, law);
  const PhasingSnapshot base = run.snapshots[0].second;
  // Each edit works on its own copy of the valid image, so a row contains just the defect it
  // introduces.
  const auto refusal = [&](auto edit) {
    PhasingSnapshot s = base;
    edit(s);
    auto r = from_snapshot(run.ctx, s);
    return r ? std::string("ok") : welv_analysis::to_string(r.error());
  };
  // Most rows break one rule and leave the others intact, so the message shows which check
  // answered. Moving the second hinge to bar 999 keeps the order 1, 999 ascending and so reaches
  // the lookup in the model: an unknown bar may be active, but it may not carry a hinge. The
  // repeated cable id 3 shows that ascending is meant strictly, so duplicates are refused too.
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } rows[] = {
      {"short etat",
       refusal([](PhasingSnapshot& s) { s.etats[0].second.u_full.mutate().resize(12); }),
       "phasing snapshot field etats[0].u_full has length 12 but the model layout requires 18 "
       "— the snapshot does not fit this model"},
      {"bar order",
       refusal([](PhasingSnapshot& s) {
         auto& b = s.acc.bar_forces.mutate();
         std::swap(b[0], b[1]);
         // Two defects at once, a swapped bar order and a short etat. The expected text names the
         // length, which fixes the order of the checks: shapes are verified before any bar entry
         // is compared.
         s.etats[0].second.u_full.mutate().resize(12);  // the shape check comes first
       }),
       "phasing snapshot field etats[0].u_full has length 12 but the model layout requires 18 "
       "— the snapshot does not fit this model"},
      {"acc bar order",
       refusal([](PhasingSnapshot& s) { std::swap(s.acc.bar_forces.mutate()[0],
                                                  s.acc.bar_forces.mutate()[1]); }),
       "phasing snapshot: acc.bar_forces[0] is bar 2 but the "
       "model's bar at that position is 1 — the snapshot's bar order does not match the model"},
      {"hinges order", refusal([](PhasingSnapshot& s) { std::swap(s.hinges[0], s.hinges[1]); }),
       "phasing snapshot: hinges is not strictly ascending by (bar, "
       "end) — the canonical ledger form is violated"},
      {"cable order",
       refusal([](PhasingSnapshot& s) { s.active_cables = {{3, 1.0}, {3, 1.0}}; }),
       "phasing snapshot: active_cables is not strictly ascending "
       "by cable id — the canonical form is violated"},
      {"section override on an inactive bar",
       refusal([](PhasingSnapshot& s) { s.section_overrides = {{7, 2}}; }),
       "phasing snapshot: section override (bar 7 -> section 2) "
       "does not resolve against the model's ACTIVE bars / section pool — the snapshot is "
       "corrupted or belongs to another model"},
      {"hinge on an unknown bar",
       refusal([](PhasingSnapshot& s) { s.hinges[1].bar = 999; }),
       "phasing snapshot field hinges[1].bar names bar 999, which is not in the model — the "
       "snapshot does not fit this model"},
      {"placement carrier",
       refusal([](PhasingSnapshot& s) {
         // Bar 2 exists, so the refusal has to come from the carrier, node 42, which the model
         // does not have.
         s.placements = {{2, PlacementMode::Rel, RepercussionRule::RigidLever, {}, 42}};
       }),
       "phasing snapshot field placements[0].from names node 42, which is not in the model — "
       "the snapshot does not fit this model"},
      {"ledger bar order",
       refusal([](PhasingSnapshot& s) { s.ledger_po.bar_forces.mutate()[1].bar = 1; }),
       "phasing snapshot: ledger_po.bar_forces[1] is bar 1 but the "
       "model's bar at that position is 2 — the snapshot's bar order does not match the model"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
  // failed.
  for (const auto& row : rows) EXPECT_EQ(row.text, row.expected) << row.what;
}

TEST(PhasingSnapshot, SauverRefusesWhatAnImageCannotCarry) {
  const Model m = two_bars();
  const auto law = concrete();
  // Runs a whole timeline and returns its error text, or "ok", so that an accepted SAUVER shows as
  // a plain text mismatch.
  const auto fails = [&](CreepKernel kernel, std::vector<PhaseEvent> events) {
    auto r = solve_phasage_with_kernel(resolved(m), law, std::move(kernel), events, 28.0);
    return r ? std::string("ok") : welv_analysis::to_string(r.error());
  };
  // No load or date is needed: the kernel alone decides, since its stress histories would be
  // missing from the image.
  EXPECT_EQ(fails(CreepKernel{CreepKernel::Volterra{}}, {activate({1}, {1}), sauver("S")}),
            "SAUVER on a phasage run with the hereditary 'volterra' creep kernel: the stress "
            "histories are not part of the snapshot schema, so the snapshot would silently resume "
            "wrong — snapshot/resume is supported on one_shot runs only");
  const PhaseEvent second{PhaseEvent::SetRegime{AnalysisRegime::SecondOrder}};
  const PhaseEvent linear{PhaseEvent::SetRegime{AnalysisRegime::Linear}};
  // Nothing has been solved in second order yet; the active regime by itself is enough for the
  // refusal.
  EXPECT_EQ(fails(CreepKernel{}, {activate({1}, {1}), second, sauver("S")}),
            "phasage analysis-regime guard: SAUVER 'S' on a GNL-bearing timeline (regime "
            "second_order active): the regime stamps are not part of snapshot schema v2 and a "
            "silently stamp-less snapshot would resume claiming all-linear provenance — hard "
            "reject");
  // The regime is linear again when SAUVER runs, but the load solved under the second-order regime
  // left its stamp. Switching back must not make the timeline look all linear.
  const std::string stamped =
      fails(CreepKernel{}, {activate({1}, {1}), second, charg(1, -kQ), linear, sauver("T")});
  EXPECT_NE(stamped.find("SAUVER 'T' on a GNL-bearing timeline (a second_order-regime increment "
                         "was solved (charg))"),
            std::string::npos)
      << stamped;
  // Two saves under one label are both kept, in order.
  const std::vector<PhaseEvent> twice = {activate({1}, {1}), sauver("S"), charg(1, -kQ),
                                         sauver("S")};
  // The label is not a unique key, so a caller that looks images up by label has to expect
  // duplicates.
  auto r = solve_phasage_with_kernel(resolved(m), law, CreepKernel{}, twice, 28.0);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->snapshots.size(), 2u);
  // The second image includes the load and the first does not, so they must differ; equal states
  // would mean that the first save was overwritten or followed the run.
  EXPECT_NE(r->snapshots[0].second.acc, r->snapshots[1].second.acc);
}

TEST(PhasingSnapshot, TangentAboutAnImage) {
  const Model m = two_bars();
  const auto law = concrete();
  // Bar 2 and support 3 stay inactive, so node 3 belongs to the model but not to the working
  // structure.
  const std::vector<PhaseEvent> events = {activate({1}, {1}), charg(1, -kQ), sauver("S")};
  auto r = solve_phasage_with_kernel(resolved(m), law, CreepKernel{}, events, 28.0);
  ASSERT_TRUE(r.has_value());
  const PhasingSnapshot& s = r->snapshots[0].second;
  using welv_analysis::tangent::TangentState;
  auto t = TangentState::of_phasing_snapshot(m, s);
  ASSERT_TRUE(t.has_value()) << welv_analysis::to_string(t.error());
  // Of the 18 degrees of freedom, 6 are fixed at node 1 and 6 are clamped at node 3. Without that
  // clamp, node 3 would have no stiffness and the tangent would be singular.
  EXPECT_EQ(t->n_free(), 6u);  // node 2 free; node 3, reached by no active bar, clamped
  ASSERT_TRUE(t->active_set.has_value());
  EXPECT_EQ(t->active_set->active_bars, (std::vector<Id>{1}));
  // The tangent is taken about the saved state itself, so the state must be carried over
  // unchanged.
  EXPECT_EQ(t->state, s.acc);

  PhasingSnapshot short_acc = s;
  // Drops the entries of node 3, 12 instead of 18. The tangent must refuse with the same kind of
  // message as a rebuild, before it reads displacements past the end.
  short_acc.acc.u_full.mutate().resize(12);
  EXPECT_EQ(welv_analysis::to_string(TangentState::of_phasing_snapshot(m, short_acc).error()),
            "phasing snapshot field acc.u_full has length 12 but the model layout requires 18 — "
            "the snapshot does not fit this model");
}

}  // namespace
