// Staged runs: activation, loads, spring-back on deactivation, the origin ledgers and the reuse
// of the factored working structure.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/phasing/run.hpp"
#include "fixtures.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace {

using namespace asmtest;
using namespace welv_analysis::phasing;
using welv_analysis::AnalysisError;
using welv_analysis::CaseResult;

constexpr double kL = 10.0;
constexpr double kQ = 1e4;
// Follows from the values set in propped_cantilever: 2.1e11 * 1e-4 = 2.1e7. Change it together
// with them, as the closed-form deflection below relies on it.
constexpr double kEi = 2.1e7;  // E * iy, vertical bending of a bar along X

// Node 1 at the origin, node 2 at x = L, bar 1 between them (E = 2.1e11, iy = 1e-4); supports
// are activated by the timeline: node 1 fully fixed, node 2 blocking dz only.
Model propped_cantilever() {
  Model m = base_model();
  m.materials[0].e = 2.1e11;
  m.sections = {{1, "s", ConstantSection{props(kA, kJ, 1e-4, kIz)}}};
  m.nodes = {{1, {0, 0, 0}}, {2, {kL, 0, 0}}};
  m.bars = {bar(1, 1, 2)};
  // The six flags follow the order of a node's degrees of freedom, three translations and then
  // three rotations, so the third one blocks dz and leaves node 2 free to rotate.
  m.supports = {fixed(1), blocked(2, {false, false, true, false, false, false})};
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
PhaseEvent deactivate(std::vector<Id> bars, std::vector<Id> supports) {
  return {PhaseEvent::Deactivate{std::move(bars), std::move(supports)}};
}
PhaseEvent charg(std::vector<Load> loads) { return {PhaseEvent::Charg{std::move(loads)}}; }
PhaseEvent etat(std::string label) { return {PhaseEvent::Etat{std::move(label)}}; }
Load uniform(Id bar, double wz) { return BarUniform{LoadFrame::Global, bar, 0, 0, wz}; }

// Starts at date 28, which is the date the tests below expect in messages and in bar_t0 as long as
// no event or assignment moves it.
PhasageRun fresh_run(const Model& m, const welv_model::creep::TimeDependentConcrete& law) {
  return must(PhasageRun::new_with_kernel(resolved(m), law, CreepKernel{}, 28.0));
}

// Checks that the three origin ledgers split the accumulated state without remainder, for
// displacements, reactions and the twelve end forces of a bar. EXPECT_DOUBLE_EQ allows four units
// in the last place, because a sum of three separately accumulated ledgers need not round exactly
// like the total.
void expect_ledgers_sum_to(const PrestressLedgers& l, const CaseResult& acc) {
  for (std::size_t i = 0; i < acc.u_full.size(); ++i) {
    EXPECT_DOUBLE_EQ(l.s_g.u_full[i] + l.s_po.u_full[i] + l.s_dp.u_full[i], acc.u_full[i]);
    EXPECT_DOUBLE_EQ(l.s_g.reactions[i] + l.s_po.reactions[i] + l.s_dp.reactions[i],
                     acc.reactions[i]);
  }
  for (std::size_t k = 0; k < acc.bar_forces.size(); ++k) {
    for (std::size_t j = 0; j < 12; ++j) {
      EXPECT_DOUBLE_EQ(l.s_g.bar_forces[k].f_local[j] + l.s_po.bar_forces[k].f_local[j] +
                           l.s_dp.bar_forces[k].f_local[j],
                       acc.bar_forces[k].f_local[j]);
    }
  }
}

// Loads the propped beam, then removes the prop. The release has to apply the lost prop reaction
// in reverse on the remaining cantilever, so that the end state matches a cantilever that never
// had a prop.
TEST(PhasageRun, ReleasedProppedCantileverEndsAsTheFreeCantilever) {
  const Model m = propped_cantilever();
  const auto law = concrete();
  const std::vector<PhaseEvent> events = {activate({1}, {1, 2}), charg({uniform(1, -kQ)}),
                                          etat("before"), deactivate({}, {2})};
  const PhasageResult r =
      must(solve_phasage_with_kernel(resolved(m), law, CreepKernel{}, events, 28.0));

  ASSERT_EQ(r.etats.size(), 1u);
  const CaseResult& before = r.etats[0].second;
  // Index 6 + 2 is dz of the second node, at six entries per node. The prop carries 3qL/8 = 3 *
  // 1e4 * 10 / 8 = 37500.
  EXPECT_TRUE(close(before.reactions[6 + 2], 3.0 * kQ * kL / 8.0));
  EXPECT_EQ(before.u_full[6 + 2], 0.0);

  const CaseResult& fin = r.final_state;
  // The free tip deflects by qL^4 / (8EI) = 1e8 / 1.68e8, about 0.595 downward. The clamp moment
  // on the next line is qL^2 / 2 = 500000; it is compared by magnitude, so its sign convention is
  // not tested.
  EXPECT_TRUE(close(fin.u_full[6 + 2], -kQ * std::pow(kL, 4) / (8.0 * kEi)));
  EXPECT_TRUE(close(std::abs(fin.reactions[4]), kQ * kL * kL / 2.0));
  // Exact zeros are required: a released support must not keep a rounding residue of its old
  // reaction.
  for (std::size_t d = 0; d < 6; ++d) EXPECT_EQ(fin.reactions[6 + d], 0.0);
  EXPECT_EQ(fin.case_id, -1);
  EXPECT_TRUE(fin.non_superposable);

  expect_ledgers_sum_to(r.ledgers, fin);
  // With unit weights each correction term is (1 - 1) times a ledger, so the combination must give
  // back the final state exactly, including its case id and flags.
  const CaseResult w = must(r.ledgers.weighted(fin, 1.0, 1.0, 1.0));
  EXPECT_EQ(w, fin);
  // Stamps belong to solved increments. The activation and the ETAT solve nothing, which leaves
  // the load and the support release.
  ASSERT_EQ(r.regime_stamps.size(), 2u);
  EXPECT_EQ(r.regime_stamps[0].first, "charg");
  EXPECT_EQ(r.regime_stamps[1].first, "deactivate-release");
  // Releasing a support keeps the split by origin valid; removing a bar that carries forces does
  // not, as DeactivateReleasesWhatTheRemovedPartsCarried shows.
  EXPECT_FALSE(r.ledgers.invalidated_by);
}

TEST(PhasageRun, WeightedRefusesInOrderAndEvaluatesLedgerByLedger) {
  const auto law = concrete();
  const Model m = propped_cantilever();
  PhasageRun run = fresh_run(m, law);
  ASSERT_TRUE(run.run(std::vector{activate({1}, {1, 2}), charg({uniform(1, -kQ)})}));
  // Works on a copy, so that the edits below do not touch the run's own ledgers.
  PrestressLedgers l = run.state.ledgers;
  const CaseResult& fin = run.state.acc;
  // S(Po) stands in for a prestress share: final + a S(G) + b S(Po).
  l.s_po = l.s_g;
  const CaseResult w = must(l.weighted(fin, 1.5, 1.02, 0.8));
  const double u = fin.u_full[8];
  // Repeats the grouping of the sum and writes 1.02 - 1.0 rather than 0.02, because the comparison
  // is exact and another order or a rounded constant could change the last bit.
  EXPECT_EQ(w.u_full[8], ((u + 0.5 * l.s_g.u_full[8]) + (1.02 - 1.0) * l.s_po.u_full[8]) +
                             (0.8 - 1.0) * l.s_dp.u_full[8]);

  // Reads the error directly, so it may only be called with arguments that weighted() refuses.
  auto text = [&](const PrestressLedgers& x, double a, double b, double c) {
    return welv_analysis::to_string(x.weighted(fin, a, b, c).error());
  };
  // Both w_po and w_dp are unusable here. The weights are checked in argument order, so the
  // message names w_po.
  EXPECT_EQ(text(l, 1.0, NAN, INFINITY),
            "weighted phasing state: weight w_po = NaN is not finite — a NaN/Inf weight would "
            "poison every component of the combined state");
  PrestressLedgers noted = l;
  write_note(noted, "first");
  write_note(noted, "second");
  // The first note wins: a later one must not hide what broke the split in the first place.
  EXPECT_EQ(*noted.invalidated_by, "first");
  EXPECT_TRUE(text(noted, 1, 1, 1).starts_with(
      "the S(G)/S(Po)/S(DeltaP) origin ledgers were invalidated by: first — "));
  // The same noted ledgers with a NaN weight report the weight, so the weight check runs before
  // the ledger note is looked at.
  EXPECT_TRUE(text(noted, NAN, 1, 1).starts_with("weighted phasing state: weight w_g = NaN"));
  PrestressLedgers short_g = l;
  // Cuts the vector from 12 entries, six for each of two nodes, to 6. The ledgers carry no note
  // and the weights are finite, so the length check is the one that answers.
  short_g.s_g.u_full.mutate().resize(fin.u_full.size() - 6);
  EXPECT_EQ(text(short_g, 1, 1, 1),
            "phasing snapshot field weighted.s_g.u_full has length 6 but the model layout "
            "requires 12 — the snapshot does not fit this model");
}

// Two bars in a row from a fixed node 1: 1 (1-2), 2 (2-3); supports at 1 (fixed) and 3 (dz).
Model two_bar_line() {
  Model m = propped_cantilever();
  m.nodes.push_back({3, {2 * kL, 0, 0}});
  m.bars.push_back(bar(2, 2, 3));
  // Replaces the whole support list, so node 2 loses its prop. Bar 1 with support 1 is then a
  // cantilever, and bar 2 can extend it.
  m.supports = {fixed(1), blocked(3, {false, false, true, false, false, false})};
  return m;
}

TEST(PhasageRun, TheWorkingStructureIsFactoredOncePerChange) {
  const auto law = concrete();
  const Model m = two_bar_line();
    PhasageRun run = fresh_run(m, law);
  // Activation alone factors nothing; the first load does. The second load finds the same active
  // set and reuses that factorization, hence a count of 1 after two solves.
  ASSERT_TRUE(run.run(std::vector{activate({1}, {1}), charg({uniform(1, -kQ)}),
                                  charg({uniform(1, -kQ)})}));
  EXPECT_EQ(run.ctx.cost.structures_built, 1u);
  // A second call to run() continues from the state left by the first. The empty Charg solves
  // nothing, and the new bar and support change the active set, so the load on bar 2 needs a
  // second factorization. The stamps then stand at three, one for each non-empty load.
  ASSERT_TRUE(run.run(std::vector{charg({}), activate({2}, {3}), charg({uniform(2, -kQ)})}));
  EXPECT_EQ(run.ctx.cost.structures_built, 2u);
  // The empty Charg added no stamp.
  EXPECT_EQ(run.state.regime_stamps.size(), 3u);
}

TEST(PhasageRun, DeactivateReleasesWhatTheRemovedPartsCarried) {
  const auto law = concrete();
  {  // A bar never activated, and an unloaded bar: nothing solved, noted or stamped.
    const Model m = two_bar_line();
    PhasageRun run = fresh_run(m, law);
    // Bar 2 was never active and is skipped without an error. Bar 1 is active but carries no
    // force, so its removal has nothing to give back and needs no solve.
    ASSERT_TRUE(run.run(std::vector{activate({1}, {1}), deactivate({2}, {}), deactivate({1}, {})}));
    EXPECT_TRUE(run.state.active_bars.empty());
    EXPECT_TRUE(run.state.regime_stamps.empty());
    EXPECT_FALSE(run.state.ledgers.invalidated_by);
    EXPECT_EQ(run.ctx.cost.structures_built, 0u);
  }
  {  // A loaded far segment of a cantilever: only its near end gives its forces back.
    const Model m = two_bar_line();
    PhasageRun run = fresh_run(m, law);
    ASSERT_TRUE(run.run(
        std::vector{activate({1, 2}, {1}), charg({uniform(2, -kQ)}), deactivate({2}, {})}));
    const CaseResult& acc = run.state.acc;
    // Before the removal the clamp carries qL = 1e5 and a moment of 1e5 * 15 = 1.5e6 from bar 2.
    // Giving back the end forces at node 2, which bar 1 shares, must cancel both. Node 3 has no
    // remaining bar to receive anything. The tolerance covers rounding in numbers of that size.
    for (std::size_t d = 0; d < 6; ++d) EXPECT_NEAR(acc.reactions[d], 0.0, 1e-6);
    EXPECT_NEAR(acc.bar_forces[0].f_local[2], 0.0, 1e-6);
    // The run goes on and only records the loss: the removed forces mix several origins, so the
    // increment can't be split truthfully between the ledgers. The note names the bars and the
    // date.
    EXPECT_EQ(*run.state.ledgers.invalidated_by,
              "Deactivate of force-carrying bars [2] at date 28 (bar removal releases a "
              "mixed-origin locked-in state in one un-decomposable increment)");
    // Even when their origins are no longer meaningful, the ledgers must still add up to the
    // state.
    expect_ledgers_sum_to(run.state.ledgers, acc);
  }
  {  // A loaded bar with an eccentric link (of zero length) cannot be released.
    Model m = two_bar_line();
    // Setting the link is enough, whatever its length: the refusal depends on the link being
    // present, not on its offset being nonzero.
    m.bars[1].ecc_ex = Vec3{0, 0, 0};
    PhasageRun run = fresh_run(m, law);
    const auto r = run.run(
        std::vector{activate({1, 2}, {1}), charg({uniform(2, -kQ)}), deactivate({2}, {})});
    ASSERT_FALSE(r);
    EXPECT_EQ(welv_analysis::to_string(r.error()),
              "phasage Deactivate bar 2: the release of a bar with "
              "EXC eccentric links or Winkler soil is not implemented (the rotation-only end-force "
              "transfer would be wrong) — keep the bar active or remove the feature");
  }
}

TEST(PhasageRun, ReactivatedBarIsCastStressFreeOnTheDeformedStructure) {
  const auto law = concrete();
  const Model m = two_bar_line();
    PhasageRun run = fresh_run(m, law);
  ASSERT_TRUE(run.run(std::vector{activate({1, 2}, {1}), charg({uniform(2, -kQ)})}));
  // dz of node 3, the free end, which is reached by bar 2 alone.
  const double tip = run.state.acc.u_full[12 + 2];
  // Sets the date directly instead of sending a Date event, so that no time step runs and the
  // displacement can be compared exactly below.
  run.state.date = 40.0;
  ASSERT_TRUE(run.run(std::vector{activate({2}, {}), deactivate({2}, {}), activate({2}, {})}));
  // The bar's age starts at its latest activation, 40, and not at its first one, 28.
  EXPECT_EQ(run.state.bar_t0.at(2), 40.0);
  // The recast bar must start from exact zeros both in the state and in the ledger, or the forces
  // of its former life would return with it.
  for (const CaseResult* c : {&run.state.acc, &run.state.ledgers.s_g}) {
    for (const double v : c->bar_forces[1].f_local) EXPECT_EQ(v, 0.0);
  }
  // While bar 2 is out, no active bar moves node 3. The recast bar therefore starts on the
  // deformed position without resetting it.
  EXPECT_EQ(run.state.acc.u_full[12 + 2], tip);
}

TEST(PhasingIncrement, LoadsOnInactiveBarsAndEmptyStructures) {
  const auto law = concrete();
  const Model m = two_bar_line();
    PhasageRun run = fresh_run(m, law);
  // One Charg holds a valid and an invalid load. The event is refused as a whole, with an error
  // instead of silently dropping the load on bar 2.
  const auto r = run.run(std::vector{activate({1}, {1}), charg({uniform(1, -1), uniform(2, -1)})});
  ASSERT_FALSE(r);
  EXPECT_EQ(welv_analysis::to_string(r.error()),
            "phasage increment load targets bar 2, which is not active at this point of the "
            "timeline (a load on an inactive bar would take no effect; activate the bar before "
            "loading it)");
  // Supports only: a non-empty increment is the zero state, and builds nothing.
  PhasageRun bare = fresh_run(m, law);
  // The force acts on node 2 while no bar is active, so there is no stiffness to solve with. The
  // result must be the zero state and not a singular system.
  ASSERT_TRUE(bare.run(std::vector{activate({}, {1}), charg({NodalForce{2, 0, 0, -5}})}));
  EXPECT_EQ(bare.state.acc, bare.ctx.zero_increment());
  EXPECT_EQ(bare.ctx.cost.structures_built, 0u);
}

TEST(PhasingIncrement, AFrameIncrementSolvesTheFrameAloneBesideCableElements) {
  Model with_cable = two_bar_line();
  with_cable.nodes.push_back({4, {kL, 0, 5}});
  // The chord from node 3 to node 4 is sqrt(10^2 + 5^2), about 11.18, which is longer than the
  // cable's 11.0. The cable is therefore taut, unlike the slack one in the refusal test below.
  with_cable.cable_elements = {{1, 3, 4, 11.0, 1e6, 0.0}};
  Model frame_only = two_bar_line();
  // The frame model gets node 4 as well, so that both results have the same layout of four nodes
  // and can be compared with ==.
  frame_only.nodes.push_back({4, {kL, 0, 5}});
  const auto law = concrete();
  const PhasingCtx a = PhasingCtx::make(resolved(with_cable), law, 28.0);
  const PhasingCtx b = PhasingCtx::make(resolved(frame_only), law, 28.0);
  const IdSet bars{1, 2};
  const IdSet supports{1, 3};
  const std::unordered_map<Id, welv_model::Support> overrides;
  const std::unordered_map<Id, Id> sections;
  // No cable is listed as active, so a cable element present in the model must not contribute
  // stiffness or force.
  const std::map<Id, double> cables;
  const ActiveStructure view{bars, supports, overrides, {}, sections, cables};
  const std::vector<Load> loads = {uniform(1, -kQ)};
  const CaseResult ia = must(a.solve_increment(view, {}, loads));
  const CaseResult ib = must(b.solve_increment(view, {}, loads));
  EXPECT_EQ(ia, ib);
  // Guards the equality above against passing on two zero results: index 8 is dz of node 2, which
  // the load has to move.
  EXPECT_NE(ia.u_full[8], 0.0);
}

// The cable model fails validation too (its cable is slack and weightless): a caller holding a
// bare model runs the run's checks first and reports them before the model's defect.
TEST(PhasageRun, RefusesCableModelsAndNonFiniteStartDates) {
  const auto law = concrete();
  Model m = two_bar_line();
  // The cable is 21 long over a chord of 20, hence slack, and its last value gives it no weight.
  m.cable_elements = {{1, 1, 3, 21.0, 1e6, 0.0}};
  const Model plain = two_bar_line();
  const auto refusal = [&](const Model& model, double t0) {
    // The first callback checks the bare model and the start date; the second needs a validated
    // model. The cable refusal expected below can only be reported if the first callback runs
    // before validation, which would reject the slack cable with another message.
    auto run = welv_analysis::on_model(
        model, [&](const Model& bare) { return check_phasage_arguments(bare, law, t0); },
        [&](const ValidatedModel& v) {
          return PhasageRun::new_with_kernel(v, law, CreepKernel{}, t0);
        });
    return run ? std::string("ok") : welv_analysis::to_string(run.error());
  };
  EXPECT_EQ(refusal(m, 28.0),
            "model carries cable elements, which the phasage timeline driver cannot represent (an "
            "exact catenary is a geometric nonlinearity; cables are consumed only by "
            "solve_cable_static) — run the cable-aware driver solve_phasage_cables");
  EXPECT_EQ(refusal(plain, NAN),
            "phasage start date NaN is not finite (creep/shrinkage dates must be finite days)");
}

TEST(PhasageRun, CableEventsOnACableFreeModelAreRefused) {
  const Model m = two_bar_line();
  const auto law = concrete();
  // The events are left at their defaults and name no cable. They must be refused because the
  // model has no cable elements, before their contents matter.
  const std::vector<PhaseEvent> unbuilt = {
      {PhaseEvent::ActivateCables{}},
      {PhaseEvent::TensionCables{}},
      {PhaseEvent::CableThermal{}},
  };
  for (const PhaseEvent& e : unbuilt) {
    // A fresh run for each event, so that one refusal can't influence the next.
    PhasageRun run = fresh_run(m, law);
    const auto r = run.apply(e);
    ASSERT_FALSE(r) << event_name(e);
    EXPECT_EQ(welv_analysis::to_string(r.error()),
              "phasage cable event rejected: the model has no cable elements: add them "
              "(add_cable_element) and run the cable-aware driver (solve_phasage_cables)");
  }
}

TEST(PhasageRun, RunStopsAtTheFirstFailingEventAndTheGateComesFirst) {
  const Model m = two_bar_line();
  const auto law = concrete();
  PhasageRun run = fresh_run(m, law);
  // The third event fails because bar 2 is not active. What the earlier events did remains in the
  // state: one etat, and bar 77 with its activation date.
  const auto r = run.run(std::vector{activate({1, 77}, {1}), etat("a"),
                                     charg({uniform(2, -kQ)}), etat("b")});
  ASSERT_FALSE(r);
  EXPECT_EQ(run.state.etats.size(), 1u);  // the fourth event never ran
  EXPECT_TRUE(run.state.active_bars.contains(77));  // an unknown id is accepted
  EXPECT_EQ(run.state.bar_t0.at(77), 28.0);

  // Sets the regime directly to reach the guard without a SetRegime event. Deactivation and date
  // changes both rest on superposition, so the guard must refuse them while the second-order
  // regime is active.
  run.state.regime = AnalysisRegime::SecondOrder;
  for (const PhaseEvent& e : {deactivate({1}, {}), PhaseEvent{PhaseEvent::Date{40.0}}}) {
    const auto g = run.apply(e);
    ASSERT_FALSE(g);
    EXPECT_EQ(welv_analysis::to_string(g.error()),
              fmt::format("phasage analysis-regime guard: event {} under the second_order "
                          "regime: its algebra is a superposition (linear-only) construct "
                          "— switch back with SetRegime(Linear) first, or keep the stage linear",
                          event_name(e)));
  }
  EXPECT_TRUE(run.state.active_bars.contains(1));  // refused before any change
  // An ETAT only records the current state, so it is allowed in either regime.
  EXPECT_TRUE(run.apply(etat("gnl")));
}

// A rebuild drops the stale structure before it builds the new one, so that a run never holds
// two: a failed rebuild leaves no structure behind. A structure with no bar builds nothing and
// leaves the cached one in place.
TEST(PhasingIncrement, ARebuildDropsTheStaleStructureFirst) {
  Model m = two_bar_line();
  m.nodes.push_back({4, {3 * kL, 0, 0}});
  // Support 3 exists in the model, but this test never activates it, so bar 2 would float.
  m.bars[1].n1 = 3;  // bar 2 (3-4) is attached to nothing that holds it
  m.bars[1].n2 = 4;
  const auto law = concrete();
  PhasageRun run = fresh_run(m, law);
  ASSERT_TRUE(run.run(std::vector{activate({1}, {1}), charg({uniform(1, -kQ)})}));
  ASSERT_TRUE(run.ctx.cache);
  // Serves only to compare identity: an unchanged address shows that the structure was neither
  // dropped nor rebuilt.
  const auto* held = run.ctx.cache.get();
  ASSERT_TRUE(run.run(std::vector{deactivate({1}, {}), charg({NodalForce{2, 0, 0, -5}})}));
  EXPECT_EQ(run.ctx.cache.get(), held);
  // Bar 1 returns together with the floating bar 2. The new active set does not match the cached
  // one, so the old structure is dropped, and then the build fails because nothing restrains bar
  // 2.
  const auto r = run.run(std::vector{activate({1, 2}, {}), charg({uniform(2, -kQ)})});
  ASSERT_FALSE(r);
  EXPECT_FALSE(run.ctx.cache);
  // The failed build is not counted, so the count stays at the one successful factorization.
  EXPECT_EQ(run.ctx.cost.structures_built, 1u);
}

TEST(PhasingState, CaseOperationsKeysAndSupportRelease) {
  const Model m = two_bar_line();
  const auto law = concrete();
  const PhasingCtx ctx = PhasingCtx::make(resolved(m), law, 28.0);
  CaseResult acc = ctx.zero_increment();
  acc.bar_forces[1].f_local[0] = 5.0;
  CaseResult inc = ctx.zero_increment();
  // Shortens the increment to one bar while the state has two, to show that accumulate() stops at
  // the shorter list.
  inc.bar_forces.resize(1);
  inc.bar_forces[0].f_local[0] = 1.0;
  inc.u_full[3] = 2.0;
  accumulate(acc, inc);
  EXPECT_EQ(acc.bar_forces[0].f_local[0], 1.0);
  EXPECT_EQ(acc.bar_forces[1].f_local[0], 5.0);  // beyond the increment's bars: unchanged
  EXPECT_EQ(acc.u_full[3], 2.0);
  // Scaling by zero clears the forces but must keep the bar's id and length, which are identity
  // and geometry rather than results.
  scale_case(acc, 0.0);
  EXPECT_EQ(acc.bar_forces[1].f_local[0], 0.0);
  EXPECT_EQ(acc.bar_forces[1].bar, 2);
  EXPECT_EQ(acc.bar_forces[1].length, kL);

  const IdSet none;
  const std::unordered_map<Id, welv_model::Support> overrides;
  const std::unordered_map<Id, Id> sections;
  // NaN compares unequal to itself, so a key that holds it matches no key, not even one made from
  // the same view.
  const std::map<Id, double> nan_cable{{1, NAN}};
  const ActiveStructure view{none, none, overrides, {}, sections, nan_cable};
  EXPECT_FALSE(active_set_key(view) == active_set_key(view));  // a NaN length is never equal

  IdSet supports{1, 3};
  std::vector<double> reactions(18, 0.0);
  // Gives node 3 a dz reaction of 4 at index 14. The reactions of node 1 stay zero.
  reactions[6 * 2 + 2] = 4.0;
  const std::vector<Id> nodes{2, 1, 3};
  // Node 2 has no active support and is passed over. Nodes 1 and 3 leave the set in place, and
  // `released` holds their first degrees of freedom, 0 and 12. Node 1 has no reaction to give
  // back, so node 3 yields the single load, with the sign reversed: 4 becomes -4.
  const ReleasedSupports rel = release_supports(nodes, supports, ctx.index.nodes, reactions);
  EXPECT_TRUE(supports.empty());
  EXPECT_EQ(rel.released, (std::vector<std::size_t>{0, 12}));
  ASSERT_EQ(rel.loads.size(), 1u);
  const auto& f = std::get<NodalForce>(rel.loads[0]);
  EXPECT_EQ(f.node, 3);
  EXPECT_EQ(f.fz, -4.0);
}

}  // namespace
