// Cable events in a staged run: activation puts the pull of a cable between two blocked anchors
// into the reactions, a horizontal-tension order sets the closed-form length of a weightless
// cable, a thermal change scales it, and the refusals with their texts. On a stayed cantilever:
// one symbolic analysis for the coupled increments while the frame is unchanged, the ledger note
// of tension orders read off prestressed anchors, and two orders of one event resolved on the
// chords before it.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/phasing/drivers.hpp"
#include "analysis/phasing/run.hpp"
#include "fixtures.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
#include "solver/symbolic.hpp"

namespace {

using namespace asmtest;
using namespace welv_analysis::phasing;
using welv_analysis::CaseResult;

// A run keeps a reference to its concrete law: the law lives as long as the test program.
const welv_model::creep::TimeDependentConcrete& concrete() {
  static const welv_model::creep::TimeDependentConcrete c = [] {
    welv_model::creep::TimeDependentConcrete law;
    law.fck = 30.0;
    return law;
  }();
  return c;
}

// Two fully blocked anchors at (0, 0, 0) and (30, 0, 40), a weightless taut cable between them,
// and a node 3 reached by nothing active.
Model two_anchors() {
  Model m = base_model();
  m.nodes = {{1, {0, 0, 0}}, {2, {30, 0, 40}}, {3, {60, 0, 0}}};
  m.supports = {fixed(1), fixed(2)};
  m.cable_elements = {{1, 1, 2, 49.95, 1e6, 0.0}, {2, 1, 3, 59.9, 1e6, 0.0}};
  return m;
}

PhaseEvent activate_supports(std::vector<Id> supports) {
  return {PhaseEvent::Activate{{}, std::move(supports)}};
}
PhaseEvent activate_cables(std::vector<Id> ids) {
  return {PhaseEvent::ActivateCables{std::move(ids)}};
}
PhaseEvent tension(Id id, CableOrderKind kind, double value) {
  return {PhaseEvent::TensionCables{{CableOrder{id, kind, value}}}};
}
PhaseEvent thermal(std::vector<Id> ids, double dt, double alpha) {
  return {PhaseEvent::CableThermal{std::move(ids), dt, alpha}};
}

// A deck fixed at node 1 in two segments of 20 (bars 1 and 2), weightless stays from the
// blocked pylon head 4 at (0, 0, 30) to the segment ends 2 and 3.
Model stayed() {
  Model m = base_model();
  m.materials[0].e = 3e10;
  m.sections[0].kind = ConstantSection{props(0.5, 0.05, 0.05, 0.2)};
  m.nodes = {{1, {0, 0, 0}}, {2, {20, 0, 0}}, {3, {40, 0, 0}}, {4, {0, 0, 30}}};
  m.bars = {bar(1, 1, 2), bar(2, 2, 3)};
  m.supports = {fixed(1), fixed(4)};
  m.cable_elements = {{1, 4, 2, 36.0, 2e8, 0.0}, {2, 4, 3, 49.9, 2e8, 0.0}};
  return m;
}

PhaseEvent activate(std::vector<Id> bars, std::vector<Id> supports = {}) {
  return {PhaseEvent::Activate{std::move(bars), std::move(supports)}};
}
PhaseEvent weight(Id bar) {
  return {PhaseEvent::Charg{{welv_model::BarUniform{welv_model::LoadFrame::Global, bar, 0.0,
                                                     0.0, -1e4}}}};
}
PhaseEvent orders(std::vector<CableOrder> list) {
  return {PhaseEvent::TensionCables{std::move(list)}};
}

PhasageRun cable_run(const Model& m) {
  return must(PhasageRun::new_with_cables(resolved(m), concrete(), CreepKernel{}, 28.0));
}

std::string refusal(PhasageRun& run, std::vector<PhaseEvent> events) {
  auto r = run.run(events);
  return r ? std::string("ok") : welv_analysis::to_string(r.error());
}

}  // namespace

TEST(PhasingCables, BlockedAnchorsTakeThePullAndTheTensionOrder) {
  const Model m = two_anchors();
  PhasageRun run = cable_run(m);
  ASSERT_TRUE(run.run(std::vector{activate_supports({1, 2}), activate_cables({1})}));
  const double t0 = 1e6 * (50.0 - 49.95) / 49.95;
  const std::vector<double>& r = run.state.acc.reactions.all();
  EXPECT_NEAR(r[0], -0.6 * t0, 1e-9 * t0);
  EXPECT_NEAR(r[2], -0.8 * t0, 1e-9 * t0);
  EXPECT_NEAR(r[6], 0.6 * t0, 1e-9 * t0);
  EXPECT_NEAR(r[8], 0.8 * t0, 1e-9 * t0);
  EXPECT_EQ(run.state.active_cables.at(1), 49.95);
  EXPECT_EQ(run.state.ledgers.s_g.reactions.all()[0], r[0]);

  ASSERT_TRUE(run.apply(tension(1, CableOrderKind::H, 1000.0)));
  const double t = 1000.0 * 50.0 / 30.0;
  EXPECT_NEAR(run.state.active_cables.at(1), 49.916805324459235, 1e-12);
  const std::vector<double>& q = run.state.acc.reactions.all();
  EXPECT_NEAR(q[6], 0.6 * t, 1e-9 * t);  // horizontal 1000
  EXPECT_NEAR(q[8], 0.8 * t, 1e-9 * t);

  const double tensioned = run.state.active_cables.at(1);
  ASSERT_TRUE(run.apply(thermal({1}, 20.0, 1.2e-5)));
  EXPECT_EQ(run.state.active_cables.at(1), tensioned * (20.0 * 1.2e-5 + 1.0));
  std::vector<std::string> stamps;
  for (const auto& [s, regime] : run.state.regime_stamps) stamps.push_back(s);
  EXPECT_EQ(stamps, (std::vector<std::string>{"cable-activate", "cable-tension", "cable-thermal"}));
}

TEST(PhasingCables, Refusals) {
  const Model m = two_anchors();
  const std::string pre = "phasage cable event rejected: ";
  struct Case {
    std::vector<PhaseEvent> events;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{activate_cables({})}, "the event names no cable"},
      {{activate_cables({7})}, "cable element 7"},
      {{activate_cables({1, 1})}, "cable element 1"},
      {{activate_supports({1, 2}), activate_cables({2})}, "anchor node 3 is not part"},
      {{activate_supports({1, 2}), activate_cables({1}), {PhaseEvent::Date{40.0}}}, "date"},
  };
  for (const Case& c : cases) {
    PhasageRun run = cable_run(m);
    const std::string got = refusal(run, c.events);
    EXPECT_EQ(got.rfind(pre, 0), 0u) << got;
    EXPECT_NE(got.find(c.text), std::string::npos) << got;
  }
  // No cable elements.
  Model plain = two_anchors();
  plain.cable_elements.clear();
  PhasageRun run = cable_run(plain);
  EXPECT_EQ(refusal(run, {activate_cables({1})}).rfind(pre, 0), 0u);
}

TEST(PhasingCables, StatesAndResumeFromAnImageTakenAfterACableEvent) {
  const Model m = two_anchors();
  const auto law = concrete();
  const std::vector<PhaseEvent> events = {activate_supports({1, 2}), activate_cables({1}),
                                          {PhaseEvent::Sauver{"s"}},
                                          tension(1, CableOrderKind::H, 1000.0)};
  auto [whole, states] = must(solve_phasage_cables(resolved(m), law, events, 28.0));
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].cable, 1);
  EXPECT_NEAR(states[0].l0, 49.916805324459235, 1e-9);
  EXPECT_NEAR(states[0].h, 1000.0, 1e-9 * 1000.0);
  EXPECT_NEAR(states[0].t1, 1666.6666666666667, 1e-9 * 1666.0);
  EXPECT_NEAR(states[0].force1[0], 1000.0, 1e-6);

  ASSERT_EQ(whole.snapshots.size(), 1u);
  PhasageRun resumed = must(resume_with_cables(resolved(m), law, whole.snapshots[0].second));
  ASSERT_TRUE(resumed.run(std::vector{tension(1, CableOrderKind::H, 1000.0)}));
  const auto again = must(cable_states(resumed));
  const PhasageResult part = std::move(resumed).into_result();
  EXPECT_EQ(std::vector<double>(part.final_state.u_full),
            std::vector<double>(whole.final_state.u_full));
  EXPECT_EQ(part.final_state.reactions.all(), whole.final_state.reactions.all());
  EXPECT_EQ(again[0].l0, states[0].l0);
  EXPECT_EQ(again[0].t1, states[0].t1);

  // A cable-free model is refused by both cable entries.
  Model plain = m;
  plain.cable_elements.clear();
  EXPECT_FALSE(solve_phasage_cables(resolved(plain), law, events, 28.0));
  EXPECT_FALSE(resume_with_cables(resolved(plain), law, whole.snapshots[0].second));
}

TEST(PhasingCables, OneSymbolicAnalysisWhileTheFrameIsUnchanged) {
  const Model m = stayed();
  const std::vector<PhaseEvent> first = {activate_cables({1}), tension(1, CableOrderKind::H, 2e5),
                                         weight(1), thermal({1}, 20.0, 1.2e-5)};
  // A new segment changes the frame: one more analysis, kept for the stay activated on it.
  const std::vector<PhaseEvent> second = {activate({2}), weight(2), activate_cables({2}),
                                          tension(2, CableOrderKind::T1, 3e5)};
  PhasageRun run = cable_run(m);
  ASSERT_TRUE(run.run(std::vector{activate({1}, {1, 4}), weight(1)}));
  const std::uint64_t before = welv_solver::symbolic_analyses_made();
  ASSERT_TRUE(run.run(first));
  EXPECT_EQ(welv_solver::symbolic_analyses_made() - before, 1u);
  ASSERT_TRUE(run.run(second));
  EXPECT_EQ(welv_solver::symbolic_analyses_made() - before, 2u);
  EXPECT_EQ(run.ctx.cost.cable.analyses, 2u);

  // The kept analysis gives the values a fresh one gives, bit for bit.
  PhasageRun fresh = cable_run(m);
  ASSERT_TRUE(fresh.run(std::vector{activate({1}, {1, 4}), weight(1)}));
  for (const auto* events : {&first, &second}) {
    for (const PhaseEvent& e : *events) {
      fresh.ctx.cable_cache.pattern = {};
      fresh.ctx.cable_cache.factor = {};
      ASSERT_TRUE(fresh.apply(e));
    }
  }
  EXPECT_EQ(fresh.ctx.cost.cable.analyses, 7u);
  EXPECT_EQ(std::vector<double>(fresh.state.acc.u_full), std::vector<double>(run.state.acc.u_full));
  EXPECT_EQ(fresh.state.acc.reactions.all(), run.state.acc.reactions.all());
  EXPECT_EQ(fresh.state.active_cables, run.state.active_cables);
}

TEST(PhasingCables, TensionTargetOnPrestressedAnchorsSetsTheLedgerNote) {
  const Model m = stayed();
  const PhaseEvent prestress{PhaseEvent::Prestress{{welv_model::prestress::Tendon{
      1, 0.0, -0.2, 0.0, 1e6}}}};
  const std::string note =
      "TensionCables (tension-target order) at date 28 (the L0 resolution reads anchor "
      "displacements whose prestress share is non-zero — the increment is un-decomposable by "
      "origin)";
  struct Case {
    const char* what;
    std::vector<PhaseEvent> events;
    bool noted;
  };
  const PhaseEvent h = tension(1, CableOrderKind::H, 2e5);
  const std::vector<Case> cases = {
      {"h order on prestressed anchors", {prestress, activate_cables({1}), h}, true},
      {"l0 order reads no state",
       {prestress, activate_cables({1}), tension(1, CableOrderKind::L0, 35.9)}, false},
      {"h order, no prestress", {activate_cables({1}), h}, false},
      // The first order's increment is itself a prestress share at the anchors.
      {"second h order", {activate_cables({1}), h, h}, true},
  };
  for (const Case& c : cases) {
    PhasageRun run = cable_run(m);
    ASSERT_TRUE(run.run(std::vector{activate({1}, {1, 4})}));
    ASSERT_TRUE(run.run(c.events)) << c.what;
    EXPECT_EQ(run.state.ledgers.invalidated_by,
              c.noted ? std::optional<std::string>(note) : std::nullopt)
        << c.what;
  }
}

TEST(PhasingCables, TwoOrdersOfOneEventAreResolvedOnTheChordsBeforeIt) {
  const Model m = stayed();
  const CableOrder one{1, CableOrderKind::H, 2e5};
  const CableOrder two{2, CableOrderKind::T1, 3e5};
  const auto after = [&](std::vector<PhaseEvent> last) {
    PhasageRun run = cable_run(m);
    const std::vector<PhaseEvent> events = {activate({1, 2}, {1, 4}), weight(1), weight(2),
                                            activate_cables({1, 2})};
    EXPECT_TRUE(run.run(events));
    EXPECT_TRUE(run.run(last));
    return run;
  };
  const PhasageRun forward = after({orders({one, two})});
  const PhasageRun backward = after({orders({two, one})});
  EXPECT_EQ(forward.state.active_cables, backward.state.active_cables);
  EXPECT_EQ(std::vector<double>(forward.state.acc.u_full),
            std::vector<double>(backward.state.acc.u_full));
  // Each length is the one its order alone gives from the same state: the first order's
  // increment does not move the anchors the second is resolved on.
  EXPECT_EQ(forward.state.active_cables.at(1),
            after({orders({one})}).state.active_cables.at(1));
  EXPECT_EQ(forward.state.active_cables.at(2),
            after({orders({two})}).state.active_cables.at(2));
}

TEST(PhasingCables, TensionTargetOnAVerticalChordIsRefused) {
  const Model m = two_anchors();
  for (const CableOrderKind kind : {CableOrderKind::H, CableOrderKind::T1}) {
    PhasageRun run = cable_run(m);
    ASSERT_TRUE(run.run(std::vector{activate_supports({1, 2}), activate_cables({1})}));
    // No event reaches a vertical chord (every increment solves the cable at its end state);
    // anchor 2 is moved straight above anchor 1 in the accumulated state itself.
    run.state.acc.u_full.mutate()[6] = -30.0;
    EXPECT_EQ(refusal(run, {tension(1, kind, 1000.0)}),
              "phasage coupled increment: cable element 1: vertical cable chord (horizontal "
              "projection 0 vs scale 49.95): the (H,V) catenary parameterization degenerates; "
              "vertical hangers are not supported");
    EXPECT_EQ(run.state.active_cables.at(1), 49.95);
    EXPECT_EQ(run.state.regime_stamps.size(), 1u);
  }
}

namespace {

// A concrete deck of ten 20 m segments fixed at node 1, hung from a blocked pylon head 13 at
// (0, 0, 80) by ten heavy steel stays to the segment ends 2..11, each 0.02 % short of its
// chord: under a deck weight of 125 kN/m the stays carry 1.8 to 5.3 MN.
Model stayed_deck() {
  Model m = base_model();
  m.materials[0].e = 3.5e10;
  m.sections[0].kind = ConstantSection{props(6.0, 4.0, 3.0, 40.0)};
  for (int i = 0; i <= 10; ++i) m.nodes.push_back({i + 1, {20.0 * i, 0.0, 0.0}});
  m.nodes.push_back({13, {0.0, 0.0, 80.0}});
  for (int i = 1; i <= 10; ++i) m.bars.push_back(bar(i, i, i + 1));
  m.supports = {fixed(1), fixed(13)};
  for (int i = 1; i <= 10; ++i) {
    const double chord = std::hypot(20.0 * i, 80.0);
    m.cable_elements.push_back({100 + i, 13, i + 1, chord / 1.0002, 4e9, 800.0});
  }
  return m;
}

}  // namespace

// Orders that change a stay carrying some MN by a few newtons: the increment's own forces are
// far below the rounding of the stays' pulls and the deck's internal forces, and the coupled
// Newton converges on a tolerance that knows it.
TEST(PhasingCables, SmallOrdersOnAHeavilyLoadedStayedDeckConverge) {
  const Model m = stayed_deck();
  std::vector<Id> stays;
  for (Id c = 101; c <= 110; ++c) stays.push_back(c);
  std::vector<PhaseEvent> build = {activate({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 13}),
                                   activate_cables(stays)};
  std::vector<welv_model::Load> deck;
  for (Id b = 1; b <= 10; ++b) {
    deck.push_back(welv_model::BarUniform{welv_model::LoadFrame::Global, b, 0.0, 0.0, -1.25e5});
  }
  build.push_back({PhaseEvent::Charg{deck}});
  PhasageRun run = cable_run(m);
  const auto built = run.run(build);
  ASSERT_TRUE(built) << welv_analysis::to_string(built.error());
  for (const CablePhaseState& s : must(cable_states(run))) {
    EXPECT_GT(s.t1, 1.5e6);
    EXPECT_LT(s.t1, 6e6);
  }
  const double l0 = run.state.active_cables.at(105);
  const auto shortened = run.apply(tension(105, CableOrderKind::L0, l0 * 0.9999999));
  ASSERT_TRUE(shortened) << welv_analysis::to_string(shortened.error());
  EXPECT_EQ(run.state.active_cables.at(105), l0 * 0.9999999);

  // The same horizontal-tension order repeated: each resolves the length on the chord before it,
  // the increment moves the anchor, and the tension comes nearer the target each time, by ever
  // smaller increments, until it reaches it.
  const double target = 1.05 * must(cable_states(run))[9].h;
  double h = 0.0;
  int orders = 0;
  while (orders < 60 && !(std::fabs(h - target) <= 1e-9 * target)) {
    const auto again = run.apply(tension(110, CableOrderKind::H, target));
    ASSERT_TRUE(again) << orders << ": " << welv_analysis::to_string(again.error());
    h = must(cable_states(run))[9].h;
    ++orders;
  }
  EXPECT_NEAR(h, target, 1e-9 * target) << orders;
}
