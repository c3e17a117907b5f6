// Staged runs, events that change the structure: the ledger side of jacks and support
// replacement, the hinge ledger, placement rounds and section stages.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/reject_kinds.hpp"
#include "analysis/phasing/run.hpp"
#include "fixtures.hpp"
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
using welv_analysis::PlacementRejectKind;
using welv_analysis::CaseResult;

// With q = 1e4, L = 10 and EI = 2.1e11 * 1e-4 = 2.1e7, a cantilevered bar 1 sags q L^4 / (8 EI),
// about 0.595 at its tip. The jack test relies on that figure, so changing a length, load or
// stiffness here moves it.
constexpr double kL = 10.0;
constexpr double kQ = 1e4;

// Nodes 1, 2, 3 along X at 0, L, 2L; bars 1 (1-2) and 2 (2-3); node 1 fixed, nodes 2 and 3
// blocking dz. Nothing is active until the timeline says so.
Model line() {
  Model m = base_model();
  m.materials[0].e = 2.1e11;
  // Section 2 has twice the third property of section 1 (2e-4 against 1e-4) and is otherwise
  // equal, so a swap between them changes one bending stiffness and nothing else.
  m.sections.push_back({2, "s2", ConstantSection{props(kA, kJ, 2e-4, kIz)}});
  m.sections[0] = {1, "s", ConstantSection{props(kA, kJ, 1e-4, kIz)}};
  m.nodes = {{1, {0, 0, 0}}, {2, {kL, 0, 0}}, {3, {2 * kL, 0, 0}}};
  m.bars = {bar(1, 1, 2), bar(2, 2, 3)};
  // Flags follow the DOF order, so index 2 is dz. Tests also reach into the support list by
  // position: supports[1] is node 2 and supports[2] is node 3.
  const std::array<bool, 6> dz{false, false, true, false, false, false};
  m.supports = {fixed(1), blocked(2, dz), blocked(3, dz)};
  return m;
}

// An empty material leaves the law unscoped; an id ties it to that material. Callers keep the
// result in a named local because the run refers to it rather than copying it.
welv_model::creep::TimeDependentConcrete law_of(std::optional<std::int64_t> material) {
  welv_model::creep::TimeDependentConcrete c;
  c.fck = 30.0;
  c.material = material;
  return c;
}

PhaseEvent activate(std::vector<Id> bars, std::vector<Id> supports) {
  return {PhaseEvent::Activate{std::move(bars), std::move(supports)}};
}
// The load acts along global Z, downwards, over the whole bar, so it works against the dz
// supports.
PhaseEvent charg(Id bar) {
  return {PhaseEvent::Charg{{BarUniform{LoadFrame::Global, bar, 0, 0, -kQ}}}};
}

// Success maps to the text "ok", so one string comparison covers both outcomes and a failed
// expectation prints the actual refusal.
std::string message(const std::expected<void, AnalysisError>& r) {
  return r ? std::string("ok") : welv_analysis::to_string(r.error());
}

TEST(PhasingJacks, StateDerivedModesLeaveTheFirstNoteAndReplaceZeroesEveryLedger) {
  const Model m = line();
  const auto law = law_of(std::nullopt);
  PhasageRun run = must(PhasageRun::new_with_kernel(resolved(m), law, CreepKernel{}, 28.0));
  ASSERT_TRUE(run.run(std::vector{activate({1}, {1, 2}), charg(1)}));
  // Each node has six DOFs and node 2 is second in the node list, so its dz sits at 6 + 2 = 8.
  const std::size_t i = 6 + 2;  // node 2, dz
  // A prestress share at the jacked entry: only the state-derived modes leave a note.
  run.state.ledgers.s_po.u_full.mutate()[i] = 1e-3;
  // The non-zero reaction also gives the later support replacement something to clear in this
  // ledger.
  run.state.ledgers.s_po.reactions.mutate()[i] = 5.0;
  // The relative mode takes its increment from the event itself, so the prestress share does not
  // matter and no note is left. The displacement goes from 0 to -0.01.
  ASSERT_TRUE(run.apply({PhaseEvent::Jack{2, 2, -0.01, JackMode::Relatif}}));
  EXPECT_FALSE(run.state.ledgers.invalidated_by);
  // The absolute mode names a target: from -0.01 to -0.02 the increment is -0.01, which depends on
  // the accumulated state and therefore leaves the note.
  ASSERT_TRUE(run.apply({PhaseEvent::Jack{2, 2, -0.02, JackMode::Absolu}}));
  ASSERT_TRUE(run.state.ledgers.invalidated_by);
  EXPECT_EQ(*run.state.ledgers.invalidated_by,
            "Jack (state-derived mode) on support node 2 at date 28 (the jack magnitude is "
            "derived from the accumulated state, whose prestress share at that DOF is non-zero "
            "— the increment is un-decomposable by origin)");
  EXPECT_NEAR(run.state.acc.u_full[i], -0.02, 1e-15);
  // The factor multiplies the accumulated displacement: 2 * -0.02 = -0.04, an increment of -0.02.
  ASSERT_TRUE(run.apply({PhaseEvent::Jack{2, 2, 2.0, JackMode::Fois}}));
  EXPECT_NEAR(run.state.acc.u_full[i], -0.04, 1e-15);
  EXPECT_TRUE(run.state.ledgers.invalidated_by->starts_with("Jack (state-derived mode)"));

  // The released dz reaction leaves acc and all three ledgers, exactly.
  welv_model::Support free2{2, {true, false, false, false, false, false}, RigidSupport{}, {}};
  // The new definition blocks dx alone. Freeing dz lets bar 1 hang from node 1, and removing the
  // held reaction also undoes the -0.04 that the jacks had imposed.
  ASSERT_TRUE(run.apply({PhaseEvent::ReplaceSupport{free2}}));
  for (const CaseResult* c : {&run.state.acc, &run.state.ledgers.s_g, &run.state.ledgers.s_po,
                              &run.state.ledgers.s_dp}) {
    EXPECT_EQ(c->reactions[i], 0.0);
  }
  // The new definition is held in the run's state as an override keyed by node; the model itself
  // is const and stays as built.
  EXPECT_EQ(run.state.support_overrides.at(2).blocked, free2.blocked);
  EXPECT_EQ(run.state.regime_stamps.back().first, "replace-support");
  // The cantilever at last, whatever the jacks did before.
  EXPECT_NEAR(run.state.acc.u_full[i], -kQ * std::pow(kL, 4) / (8.0 * 2.1e7), 1e-12);
}

TEST(PhasingJacks, RefusalsInTheirOrder) {
  const Model m = line();
  const auto law = law_of(std::nullopt);
  Model skewed = m;
  // An explicit angle of zero is still refused as not axis-aligned: what counts is that an angle
  // is set, not its value.
  skewed.supports[1].rot_alpha = 0.0;
  Model elastic = m;
  // The third spring puts an elastic dz support at node 2 in place of the rigid one, which
  // JackToZero refuses.
  elastic.supports[1] = {2, {}, ElasticDiagSupport{{std::nullopt, std::nullopt, 1e9}}, {}};
  // The expected text is a prefix, so the rest of a message may change freely. The model pointers
  // borrow from the locals above, which must outlive the table.
  struct Case {
    const Model* model;
    PhaseEvent event;
    bool cables;
    std::string starts;
  };
  const welv_model::Support dz_only = m.supports[1];
  welv_model::Support angled = dz_only;
  angled.rot_alpha = 0.5;
  // Some rows carry two faults to pin the order of the checks. DOF 9 on the skewed support is
  // reported as an axis problem, while DOF 9 on the plain support is reported as a bad DOF. In the
  // two ReplaceSupport rows just one of the old and new definitions is angled, which shows that
  // both are checked.
  const std::vector<Case> cases = {
      {&m, {PhaseEvent::Jack{3, 2, 0.1, JackMode::Relatif}}, false,
       "phasage jack/support event targets support node 3"},
      {&skewed, {PhaseEvent::Jack{2, 9, 0.1, JackMode::Relatif}}, false,
       "phasage Jack on support node 2: only axis-aligned"},
      {&elastic, {PhaseEvent::JackToZero{{JackToZeroForm::Displacement{2}}}}, false,
       "phasage JackToZero on support node 2"},
      {&m, {PhaseEvent::Jack{2, 9, 0.1, JackMode::Relatif}}, false,
       "phasage jack on support node 2 along DOF 9"},
      {&m, {PhaseEvent::JackToZero{{JackToZeroForm::Reaction{2, 2}}}}, true,
       "phasage cable event rejected: "},
      {&skewed, {PhaseEvent::ReplaceSupport{dz_only}}, false,
       "phasage ReplaceSupport (old definition) on support node 2"},
      {&m, {PhaseEvent::ReplaceSupport{angled}}, false,
       "phasage ReplaceSupport (new definition) on support node 2"},
  };
  for (const Case& c : cases) {
    PhasageRun run =
        must(PhasageRun::new_with_kernel(resolved(*c.model), law, CreepKernel{}, 28.0));
    // Support 3 is left out on purpose, so the first row targets a support that exists in the
    // model but is not active.
    ASSERT_TRUE(run.run(std::vector{activate({1}, {1, 2}), charg(1)}));
    // The cable is written straight into the state, since the gate under test looks for an active
    // cable and not for the event that made it.
    if (c.cables) run.state.active_cables[1] = 5.0;
    // This has to be a copy: a refused event must leave the accumulated results equal to it and
    // add no support override.
    const CaseResult before = run.state.acc;
    const std::string text = message(run.apply(c.event));
    EXPECT_TRUE(text.starts_with(c.starts)) << text;
    EXPECT_EQ(run.state.acc, before);
    EXPECT_TRUE(run.state.support_overrides.empty());
  }
}

TEST(PhasingJacks, ReactionFormRefusesAZeroInfluence) {
  // Node 3 is a fixed support that no active bar reaches: jacking it moves nothing.
  Model m = line();
  // Full fixity keeps node 3 restrained by itself, since bar 2, the one bar that would join it to
  // the rest, stays inactive.
  m.supports[2] = fixed(3);
  const auto law = law_of(std::nullopt);
  PhasageRun run = must(PhasageRun::new_with_kernel(resolved(m), law, CreepKernel{}, 28.0));
  ASSERT_TRUE(run.run(std::vector{activate({1}, {1, 2, 3}), charg(1)}));
  // Node 3 is third, so its dz is at 12 + 2 = 14. The value is written by hand because no load on
  // bar 1 can reach this support.
  run.state.acc.reactions.mutate()[12 + 2] = 1.0;  // a reaction the structure cannot move
  // Cancelling a reaction takes a jack of reaction over influence, here 1 / 0, so the event must
  // be refused instead of producing an infinite displacement.
  EXPECT_EQ(message(run.apply({PhaseEvent::JackToZero{{JackToZeroForm::Reaction{3, 2}}}})),
            "phasage JackToZero(Reaction) on support node 3 "
            "component 2: the unit-jack reaction influence is exactly zero (the structure offers "
            "no resistance at that DOF — a mechanism direction), so no finite jack can move the "
            "reaction");
}

TEST(PhasingHinges, LedgerOrderAndDeactivation) {
  Model m = line();
  m.nodes.push_back({4, {3 * kL, 0, 0}});
  // The bar's id is 5 though it is third in the list, so an id mistaken for a position would show
  // up.
  m.bars.push_back(bar(5, 3, 4));
  const auto law = law_of(std::nullopt);
  PhasageRun run = must(PhasageRun::new_with_kernel(resolved(m), law, CreepKernel{}, 28.0));
  // Hinges are placed in nearly the reverse of the expected order, so the ledger cannot pass by
  // simply keeping insertion order.
  ASSERT_TRUE(run.run(std::vector{
      activate({1, 2, 5}, {1, 2}),
      {PhaseEvent::PlaceHinge{5, BarEnd::Extremity, false, true}},
      {PhaseEvent::PlaceHinge{5, BarEnd::Origin, true, false}},
      {PhaseEvent::PlaceHinge{2, BarEnd::Origin, true, false}},
      {PhaseEvent::CloseHinge{2, BarEnd::Origin}},
  }));
  // Records come out by bar id, then origin before extremity. The last flag marks a closed hinge:
  // closing keeps the entry and sets the flag.
  const std::vector<HingeRecord> expected = {{2, BarEnd::Origin, true, false, true},
                                             {5, BarEnd::Origin, true, false, false},
                                             {5, BarEnd::Extremity, false, true, false}};
  EXPECT_EQ(run.state.hinge_ledger(), expected);
  // Deactivation drops every entry of the bar, closed ones included.
  ASSERT_TRUE(run.apply({PhaseEvent::Deactivate{{2}, {}}}));
  // Of the three entries, the two on bar 5 remain.
  EXPECT_EQ(run.state.hinge_ledger().size(), 2u);
  ASSERT_TRUE(run.apply(activate({2}, {})));
  // Placing a hinge at the end that held the closed one succeeds, because deactivation left no
  // entry there to conflict with it.
  EXPECT_TRUE(run.apply({PhaseEvent::PlaceHinge{2, BarEnd::Origin, true, false}}));
}

TEST(PhasingPlacement, IsolatedBarsStartFromTheTheoreticalGeometry) {
  const Model m = line();
  const auto law = law_of(std::nullopt);
  PhasageRun run = must(PhasageRun::new_with_kernel(resolved(m), law, CreepKernel{}, 28.0));
  // Nothing placed yet: both ends of bar 2 get zero-offset records without carrier.
  ASSERT_TRUE(run.apply({PhaseEvent::ActivatePlaced{{2}, {}, PlacementMode::Rel,
                                                    RepercussionRule::DlmCompat, std::nullopt}}));
  // Bar 2 joins nodes 2 and 3, hence one record for each.
  ASSERT_EQ(run.state.placements.size(), 2u);
  for (const auto& [node, r] : run.state.placements) {
    EXPECT_EQ(r, (PlacementRecord{node, PlacementMode::Rel, RepercussionRule::DlmCompat, {},
                                  std::nullopt}));
  }
  EXPECT_TRUE(run.state.active_bars.contains(2));
  // The bar's start date is the date on the run's clock, 28, as no Date event has moved it.
  EXPECT_EQ(run.state.bar_t0.at(2), 28.0);
  // An unknown bar refuses the whole event before anything changes.
  const auto bad = run.apply({PhaseEvent::ActivatePlaced{{1, 9}, {1}, PlacementMode::Rel,
                                                         RepercussionRule::RigidLever, {}}});
  // Bar 1 is valid and listed before the unknown bar 9, so the checks below would catch an
  // activation done bar by bar while validating.
  EXPECT_EQ(message(bad), "phasage ActivatePlaced rejected: " +
                              to_string(PlacementRejectKind{PlacementRejectKind::UnknownBar{9}}));
  EXPECT_FALSE(run.state.active_bars.contains(1));
  EXPECT_FALSE(run.state.active_supports.contains(1));

  // Placed or plain, the activation is the same in everything but the placement ledger.
  PhasageRun plain = must(PhasageRun::new_with_kernel(resolved(m), law, CreepKernel{}, 28.0));
  // This run stops before the load on bar 2, which is applied separately further down, so both
  // runs see the same sequence of loads.
  ASSERT_TRUE(plain.run(std::vector{activate({1}, {1, 2}), charg(1), activate({2}, {3})}));
  PhasageRun placed = must(PhasageRun::new_with_kernel(resolved(m), law, CreepKernel{}, 28.0));
  ASSERT_TRUE(placed.run(std::vector{
      activate({1}, {1, 2}), charg(1),
      {PhaseEvent::ActivatePlaced{{2}, {3}, PlacementMode::Rel, RepercussionRule::RigidLever, {}}},
      charg(2)}));
  ASSERT_TRUE(plain.apply(charg(2)));
  // The comparison is exact, not within a tolerance: a placement with nothing to offset must not
  // disturb a single result.
  EXPECT_EQ(placed.state.acc, plain.state.acc);
  EXPECT_EQ(placed.state.active_bars, plain.state.active_bars);
  EXPECT_EQ(placed.state.active_supports, plain.state.active_supports);
  EXPECT_EQ(placed.state.bar_t0, plain.state.bar_t0);
  // Node 3 is an event support, so already placed: nothing to record.
  EXPECT_TRUE(placed.state.placements.empty());
}

TEST(PhasingSections, SwapsBackAndForthRecordStagesAndLeaveNoOverride) {
  Model m = line();
  welv_model::Material other = m.materials[0];
  other.id = 7;
  m.materials.push_back(other);
  const auto law = law_of(7);  // scoped to a material no bar has
  PhasageRun run = must(PhasageRun::new_with_kernel(resolved(m), law, CreepKernel{}, 28.0));
  ASSERT_TRUE(run.run(std::vector{activate({1}, {1, 2}), charg(1),
                                  {PhaseEvent::ModifySection{1, 2}}}));
  EXPECT_EQ(run.state.section_overrides.at(1), 2);
  // The count is taken after the first swap, so that the next load and the swap back are measured
  // alone: together they may add one structure, not two.
  const std::size_t built = run.ctx.cost.structures_built;
  ASSERT_TRUE(run.run(std::vector{charg(1), {PhaseEvent::ModifySection{1, 1}}}));
  EXPECT_EQ(run.ctx.cost.structures_built, built + 1);  // the swap rebuilt the structure
  // Returning to the section the model gives the bar erases the override instead of storing 1 for
  // bar 1.
  EXPECT_TRUE(run.state.section_overrides.empty());
  // The history still holds both swaps, 1 to 2 and then 2 to 1, even though no override remains.
  ASSERT_EQ(run.state.section_stages.size(), 2u);
  const SectionStage& back = run.state.section_stages[1];
  EXPECT_EQ(back.old_section, 2);
  EXPECT_EQ(back.new_section, 1);
  // A stage locks the bar's forces and displacements as they stand at the swap. Nothing is loaded
  // after it, so they must still equal the accumulated ones.
  EXPECT_EQ(back.locked_f_local, run.state.acc.bar_forces[0].f_local);
  EXPECT_EQ(back.locked_d_local, run.state.acc.bar_forces[0].d_local);
  // Deactivating the bar drops its stages.
  ASSERT_TRUE(run.apply({PhaseEvent::Deactivate{{1}, {}}}));
  EXPECT_TRUE(run.state.section_stages.empty());
}

}  // namespace
