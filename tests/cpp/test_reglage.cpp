// Cable and load adjustment in the engine: every refusal text in its validation order, the
// equality-structure test on dependent rows, the problem rows and net multipliers, and the
// texts of the errors that only the services produce.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/base/model_check.hpp"
#include "analysis/reglage/reglage.hpp"
#include "analysis/reglage/reglage_path.hpp"
#include "fixtures.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
#include "solver/symbolic.hpp"

namespace {

using namespace welv_model;
namespace rg = welv_analysis::reglage;
using asmtest::bar;

// Infinity marks an open side of a bound or a range. As a weight or an equality value it is
// refused, and so are a lower bound of +inf and an upper bound of -inf.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A cantilever 1-2-3 along X fixed at node 1; case 1 a tip force, case 2 a mid-span force.
// With `cable`, node 4 is a fixed anchor above and beyond the tip and cable 1 holds the tip.
Model beam(bool cable = false) {
  // Node 3 is the tip at x = 10 and node 2 the middle at x = 5. Both load cases carry a unit force
  // along Z, so a factor found for a case is directly the force it stands for.
  Model m = asmtest::base_model();
  m.nodes = {{1, {0, 0, 0}}, {2, {5, 0, 0}}, {3, {10, 0, 0}}};
  m.bars = {bar(1, 1, 2), bar(2, 2, 3)};
  m.supports = {asmtest::fixed(1)};
  m.load_cases = {{{NodalForce{3, 0, 0, 1, 0, 0, 0}}, std::nullopt, 1},
                  {{NodalForce{2, 0, 0, 1, 0, 0, 0}}, std::nullopt, 2}};
  // The cable runs from the anchor at (15, 0, 5) to the tip, a chord of 7.071 for an unstressed
  // length of 7.05, so it is taut before any load. The two unit cases give way to a single one of
  // -1000 at mid-span, since the cable path accepts one base case.
  if (cable) {
    m.nodes.push_back({4, {15, 0, 5}});
    m.supports.push_back(asmtest::fixed(4));
    m.cable_elements.push_back({1, 4, 3, 7.05, 1e8, 0.0});
    m.load_cases = {{{NodalForce{2, 0, 0, -1000, 0, 0, 0}}, std::nullopt, 1}};
  }
  return m;
}

// A problem that solves as it stands: two case factors with wide bounds, one target displacement
// of 0.01 at the tip. The tests edit a fresh copy, so a refusal comes from the edit and not from
// the defaults.
struct Case {
  Model model = beam();
  std::vector<rg::RegUnknownEntry> unknowns = {{rg::CaseFactor{1}, 1.0, -1e4, 1e4},
                                               {rg::CaseFactor{2}, 1.0, -1e4, 1e4}};
  std::vector<rg::RegTarget> targets = {{rg::Equal{0.01}, rg::Displacement{3, 2}}};
  rg::ReglageOptions options;
};

// The arguments judged, then the model validated, then the adjustment.
std::string outcome(const Case& s) {
  // on_model takes three steps: the argument check on the bare model, the solve on the validated
  // one, and a conversion that wraps a failure of the model itself as LinearAnalysis. That
  // wrapping is why an invalid model reads "linear analysis failed: model error: ...".
  auto r = welv_analysis::on_model(
      s.model,
      [&](const Model& bare) {
        return rg::check_reglage_arguments(bare, s.unknowns, s.targets, rg::ObjectiveNorm::L2,
                                           s.options);
      },
      [&](const ValidatedModel& v) {
        return rg::solve_reglage(v, s.unknowns, s.targets, rg::ObjectiveNorm::L2, s.options);
      },
      [](welv_analysis::AnalysisError e) {
        return rg::ReglageError{rg::ReglageError::LinearAnalysis{std::move(e)}};
      });
  return r ? "ok" : rg::to_string(r.error());
}

// An expected text that ends in ": " is compared as a prefix, since what follows it comes from
// another component; other texts must match in full.
struct Row {
  const char* what;
  std::function<void(Case&)> edit;
  std::string expected;
};

rg::RegTarget eq(double v, rg::RegObservable o) { return {rg::Equal{v}, o}; }
// A range whose two sides are equal counts as an equality when targets are set against unknowns.
rg::RegTarget range(double lo, double hi, rg::RegObservable o) { return {rg::Range{lo, hi}, o}; }

// Replaces the whole problem: the unknown is the length of cable 1 and the target a tension
// between 0 and 1e12, wide enough for the model to pass as given. No case is an unknown, so case 1
// is the base case.
void cable_model(Case& s) {
  s.model = beam(true);
  s.unknowns = {{rg::CableL0{1}, 1.0, -kInf, kInf}};
  s.targets = {range(0.0, 1e12, rg::CableTension{1})};
}

// Several rows break two rules at once, and the text expected is that of the rule judged first:
// options, then empty lists, then the size caps, then the unknowns one by one. The 257 unknowns,
// for instance, are copies of one case, yet the caps are reported and not the duplicate. Moving a
// check can therefore fail a row that is not about that check.
TEST(Reglage, RefusalsInValidationOrder) {
  const std::vector<Row> rows = {
      {"the problem as given", [](Case&) {}, "ok"},
      {"max_outer 0", [](Case& s) { s.options.max_outer = 0; },
       "bad reglage options: max_outer must be >= 1"},
      {"drift NaN", [](Case& s) { s.options.tol_drift_rel = kNaN; },
       "bad reglage options: tol_drift_rel must be finite and > 0"},
      {"feasibility 0, before no unknowns",
       [](Case& s) {
         // Two faults, of which the option is the one reported: options are judged before the
         // lists are looked at.
         s.options.tol_feas_rel = 0.0;
         s.unknowns.clear();
       },
       "bad reglage options: tol_feas_rel must be finite and > 0"},
      {"rank tolerance 1", [](Case& s) { s.options.svd_rank_tol = 1.0; },
       "bad reglage options: svd_rank_tol must be in (0, 1)"},
      {"a subnormal tolerance", [](Case& s) { s.options.tol_drift_rel = 4.9e-324; },
       "bad reglage options: tol_drift_rel must be at least 1e-15 (got 5e-324): doubles resolve "
       "no finer relative tolerance"},
      {"the finest tolerances pass",
       [](Case& s) {
         // 1e-15 is itself accepted; the refusal is for values below it.
         s.options.tol_drift_rel = 1e-15;
         s.options.tol_feas_rel = 1e-15;
       },
       "ok"},
      {"no unknowns nor targets",
       [](Case& s) {
         // With both lists empty the unknowns are named first.
         s.unknowns.clear();
         s.targets.clear();
       },
       "reglage needs at least one unknown"},
      {"no targets", [](Case& s) { s.targets.clear(); }, "reglage needs at least one target"},
      {"257 unknowns",
       [](Case& s) { s.unknowns.assign(257, {rg::CaseFactor{1}, 1.0, 0, 1}); },
       "257 unknowns x 1 targets exceeds the dense caps (256 x 1024)"},
      {"1025 targets", [](Case& s) { s.targets.assign(1025, s.targets[0]); },
       "2 unknowns x 1025 targets exceeds the dense caps (256 x 1024)"},
      {"a case twice", [](Case& s) { s.unknowns[1].unknown = rg::CaseFactor{1}; },
       "duplicate unknown at index 1"},
      {"case 1 and cable 1 are different unknowns",
       [](Case& s) { s.unknowns[1].unknown = rg::CableL0{1}; },
       "unknown references missing cable element 1"},
      {"weight 0", [](Case& s) { s.unknowns[1].weight = 0.0; },
       "weight 0 at unknown 1: must be finite and > 0"},
      {"weight -0", [](Case& s) { s.unknowns[0].weight = -0.0; },
       "weight -0 at unknown 0: must be finite and > 0"},
      {"weight -2.5", [](Case& s) { s.unknowns[0].weight = -2.5; },
       "weight -2.5 at unknown 0: must be finite and > 0"},
      {"weight NaN", [](Case& s) { s.unknowns[0].weight = kNaN; },
       "weight NaN at unknown 0: must be finite and > 0"},
      {"weight inf", [](Case& s) { s.unknowns[0].weight = kInf; },
       "weight inf at unknown 0: must be finite and > 0"},
      {"subnormal weight", [](Case& s) { s.unknowns[1].weight = 4.9e-324; }, "ok"},
      {"crossed bounds", [](Case& s) { s.unknowns[0].lower = 2e4; },
       "unknown 0: lower bound exceeds upper bound"},
      {"NaN bound", [](Case& s) { s.unknowns[1].upper = kNaN; },
       "unknown 1: lower bound exceeds upper bound"},
      {"lower +inf",
       [](Case& s) {
         // Both sides are set because lower = upper = +inf passes the crossed-bounds test and so
         // reaches the check on infinite values; lower = +inf alone would be reported as crossed.
         s.unknowns[1].lower = kInf;
         s.unknowns[1].upper = kInf;
       },
       "unknown 1: lower bound +inf or upper bound -inf leaves no admissible value"},
      {"upper -inf",
       [](Case& s) {
         s.unknowns[0].lower = -kInf;
         s.unknowns[0].upper = -kInf;
       },
       "unknown 0: lower bound +inf or upper bound -inf leaves no admissible value"},
      {"open sides", [](Case& s) { s.unknowns[0] = {rg::CaseFactor{1}, 1.0, -kInf, kInf}; },
       "ok"},
      {"unilateral support, before the model check",
       [](Case& s) {
         asmtest::support(s.model, 3, {false, false, true, false, false, false},
                          UnilateralSupport{});
         // The missing node 77 makes the model invalid too. The unilateral support is still what
         // is reported, as the arguments are judged on the bare model before validation.
         s.model.bars[0].n2 = 77;
       },
       "unilateral (DECOL) support on node 3: reglage rejects \u2014 the response is not a "
       "linearizable function of the unknowns"},
      {"invalid model", [](Case& s) { s.model.bars[0].n2 = 77; },
       "linear analysis failed: model error: bar 1 references missing node 77"},
      {"missing case", [](Case& s) { s.unknowns[1].unknown = rg::CaseFactor{9}; },
       "unknown references missing load case 9"},
      {"template case with a bar load on a cable model",
       [](Case& s) {
         cable_model(s);
         // The nodal force in this case would be accepted alone; one distributed load beside it is
         // enough to refuse the case. Case 3 is an unknown and does not count as a base case, so
         // the single-base-case rule is not what fails.
         s.model.load_cases.push_back({{NodalForce{2, 0, 0, 1, 0, 0, 0},
                                        BarUniform{LoadFrame::Global, 1, 0, 0, -1}},
                                       std::nullopt, 3});
         s.unknowns.push_back({rg::CaseFactor{3}, 1.0, -1, 1});
       },
       "cable path: unknown case 3 carries a distributed (BarUniform) load \u2014 unknown "
       "template cases are restricted to nodal forces there"},
      {"template case with a parabolic bar load on a cable model",
       [](Case& s) {
         cable_model(s);
         s.model.load_cases.push_back(
             {{BarParabolic{LoadFrame::Global, 1, {0, 0, -1}, {0, 0, -2}, {0, 0, -1}}},
              std::nullopt,
              3});
         s.unknowns.push_back({rg::CaseFactor{3}, 1.0, -1, 1});
       },
       "cable path: unknown case 3 carries a distributed (BarParabolic) load \u2014 unknown "
       "template cases are restricted to nodal forces there"},
      {"template case with self weight on a cable model",
       [](Case& s) {
         cable_model(s);
         // Self weight has a text of its own, without the word "distributed" used for the two bar
         // loads.
         s.model.load_cases.push_back({{SelfWeight{}}, std::nullopt, 3});
         s.unknowns.push_back({rg::CaseFactor{3}, 1.0, -1, 1});
       },
       "cable path: unknown case 3 carries a SelfWeight load \u2014 unknown template cases are "
       "restricted to nodal forces there"},
      {"range NaN", [](Case& s) { s.targets[0].goal = rg::Range{kNaN, 1}; },
       "target 0: range needs lower <= upper (NaN rejected)"},
      {"range open both sides", [](Case& s) { s.targets[0].goal = rg::Range{-kInf, kInf}; },
       "target 0: range needs at least one finite side"},
      {"equal infinite", [](Case& s) { s.targets[0].goal = rg::Equal{kInf}; },
       "target 0: equality value must be finite"},
      {"goal before observable",
       [](Case& s) { s.targets[0] = eq(kNaN, rg::Displacement{99, 9}); },
       "target 0: equality value must be finite"},
      {"missing node", [](Case& s) { s.targets.push_back(eq(0, rg::Displacement{99, 0})); },
       "target references missing node 99"},
      {"displacement dof 6", [](Case& s) { s.targets[0].observable = rg::Displacement{3, 6}; },
       "target 0: displacement dof must be 0..5"},
      {"reaction dof 6", [](Case& s) { s.targets[0].observable = rg::Reaction{1, 6}; },
       "target 0: reaction dof must be 0..5"},
      {"reaction at a free DOF",
       [](Case& s) { s.targets.push_back(range(-1, 1, rg::Reaction{2, 2})); },
       "reaction target on node 2 dof 2: the DOF is not rigidly blocked \u2014 the reaction "
       "there is the equilibrium residual"},
      {"missing bar", [](Case& s) { s.targets[0].observable = rg::BarForce{5, 0, 0}; },
       "target references missing bar 5"},
      {"bar end 2", [](Case& s) { s.targets[0].observable = rg::BarForce{1, 2, 0}; },
       "target 0: bar end must be 0 (origin) or 1 (extremity)"},
      {"bar component 6", [](Case& s) { s.targets[0].observable = rg::BarForce{1, 1, 6}; },
       "target 0: bar force component must be 0..5"},
      {"missing target cable", [](Case& s) { s.targets[0].observable = rg::CableTension{4}; },
       "target references missing cable element 4"},
      {"blocked displacement on the cable path",
       [](Case& s) {
         // Node 1 is fixed, so its displacement cannot respond to any unknown. The cable path
         // refuses such a target at once, while off the cable path the row goes to the solver, as
         // two later rows show.
         cable_model(s);
         s.targets[0].observable = rg::Displacement{1, 2};
       },
       "displacement target on node 1 dof 2: blocked DOF \u2014 zero sensitivity row on the "
       "cable path"},
      {"reaction at a rotated support on the cable path",
       [](Case& s) {
         cable_model(s);
         // The DOF is rigidly blocked, which would otherwise admit a reaction target; the rotation
         // of the support is what rules it out here.
         s.model.supports[0].rot_alpha = 0.3;
         s.targets[0] = range(-1e9, 1e9, rg::Reaction{1, 2});
       },
       "reaction target on ROT-rotated support node 1 is not supported on the cable path"},
      {"three equalities for two unknowns (equal range sides count)",
       [](Case& s) {
         // The count is the equality already in the case, this range with both sides at 0.002, and
         // the equality added next: three rows for two unknowns.
         s.targets.push_back(range(0.002, 0.002, rg::Displacement{2, 2}));
         s.targets.push_back(eq(0.0, rg::Displacement{2, 1}));
       },
       "3 equality targets for 2 unknowns: over-determined \u2014 use ranges or drop targets"},
      {"two base cases on the cable path",
       [](Case& s) {
         cable_model(s);
         // The added case is empty but still counts, since it is not among the unknowns: cases 1
         // and 3 both remain as base cases.
         s.model.load_cases.push_back({{}, std::nullopt, 3});
       },
       "cable path: 2 non-unknown load cases remain \u2014 cable statics is nonlinear, combine "
       "them into one base case"},
      {"the same equality twice",
       [](Case& s) { s.targets.push_back(s.targets[0]); },
       "equality targets [0, 1] are linearly dependent (redundant): drop one or replace with "
       "ranges"},
      {"two values for one observable",
       [](Case& s) { s.targets.push_back(eq(0.02, rg::Displacement{3, 2})); },
       "equality targets [0, 1] contradict each other (dependent rows, inconsistent values)"},
      {"blocked displacement off the cable path",
       [](Case& s) { s.targets[0] = eq(0.01, rg::Displacement{1, 2}); },
       "infeasible constraint set; offending: target 0 equality on displacement of node 1, DOF 2"},
      {"blocked displacement met at zero",
       [](Case& s) {
         // The sensitivity row is zero here as well, but the value asked is the one the support
         // imposes, so the zero row holds by itself. Asking 0.01 on the same DOF, one row above,
         // is infeasible. Dropping the second unknown leaves case 2 in the base state.
         s.unknowns.resize(1);
         s.targets = {eq(0.0, rg::Displacement{1, 2})};
       },
       "ok"},
      {"a reaction on a blocked DOF",
       [](Case& s) { s.targets.push_back(range(-10, 10, rg::Reaction{1, 2})); }, "ok"},
      {"a cable too short for its chord, refused by the model check",
       [](Case& s) {
         cable_model(s);
         // 1.0 against a chord of 7.071. The refusal carries the model error text, so it arises in
         // validation and not in the cable solve.
         s.model.cable_elements[0].l0 = 1.0;
       },
       "linear analysis failed: model error: cable element 1: "},
      {"cable statics without enough iterations",
       [](Case& s) {
         cable_model(s);
         // One iteration is too few for the cable equilibrium, so the failure appears while the
         // state is being solved, after the arguments and the model have passed.
         s.options.cable.max_iterations = 1;
       },
       "cable equilibrium solve failed: "},
      {"the cable model as given", [](Case& s) { cable_model(s); }, "ok"},
  };
  for (const Row& row : rows) {
    // A new Case for each row keeps the edits from adding up.
    Case s;
    row.edit(s);
    const std::string got = outcome(s);
    if (row.expected.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(row.expected)) << row.what << ": " << got;
    } else {
      EXPECT_EQ(got, row.expected) << row.what;
    }
  }
}

TEST(Reglage, LinearPathPassesAndNonConvergence) {
  Case s;
  // Only case 1 is an unknown, so case 2 stays in the base state with its own factor of 1 and
  // already moves the tip.
  s.unknowns = {{rg::CaseFactor{1}, 1.0, -kInf, kInf}};
  // solve_reglage is called directly here, without the argument check that outcome runs first; the
  // inputs must already satisfy it.
  auto r = rg::solve_reglage(asmtest::resolved(s.model), s.unknowns, s.targets,
                             rg::ObjectiveNorm::L2, s.options);
  ASSERT_TRUE(r.has_value()) << rg::to_string(r.error());
  // (value - base) / sensitivity, with the mid-span case in the base.
  const double tip = 1000.0 / (3 * asmtest::kE * asmtest::kIy);
  // A unit force at a = 5 on a cantilever of length 10 moves the tip by a^2 (3 L - a) / (6 E I) =
  // 25 x 25 / (6 E I). The tip force itself gives L^3 / (3 E I) = 1000 / (3 E I).
  const double mid = 25.0 * 25.0 / (6 * asmtest::kE * asmtest::kIy);
  EXPECT_NEAR(r->factors[0], (0.01 - mid) / tip, 1e-9 * r->factors[0]);
  // The model is linear, so the first pass lands on the answer. The second is needed to see that
  // the factor no longer moves, and the violation trace holds one entry for each of the two.
  EXPECT_EQ(r->iterations, 2u);
  EXPECT_EQ(r->violation_trace.size(), 2u);
  // The unknown has no finite bound, so its multiplier is zero.
  EXPECT_EQ(r->bound_multipliers, std::vector<double>{0.0});
  EXPECT_FALSE(r->state.has_value());

  // The same problem with the confirming pass taken away: the point may be right, but convergence
  // cannot be shown from one pass.
  s.options.max_outer = 1;
  auto nc = rg::solve_reglage(asmtest::resolved(s.model), s.unknowns, s.targets,
                              rg::ObjectiveNorm::L2, s.options);
  ASSERT_FALSE(nc.has_value());
  const auto& v = std::get<rg::ReglageError::NotConverged>(nc.error().kind);
  EXPECT_EQ(v.passes, 1u);
  EXPECT_EQ(v.trace.size(), 1u);
  EXPECT_EQ(v.drift, 1.0);  // the first pass's relative change from zero, |x| > 1
  EXPECT_TRUE(rg::to_string(nc.error()).ends_with(", factor drift 1.000e0; trace attached)"));
}

// A fixed, B sliding along X held by a bar B-C of EA/L = 1e5 against the fixed C, a cable A-B of
// EA 1e6 cut 0.1 % short: its length is adjusted until it pulls 1000. Every cable-statics
// measurement and every pass's tangent refactors on the one symbolic analysis of the run.
TEST(Reglage, CablePathKeepsOneAnalysisOfTheCoupledPattern) {
  Case s;
  s.model = asmtest::base_model();
  s.model.materials[0].e = 1e6;
  // Unit area with E = 1e6 over the 10 between nodes 2 and 3 gives the stiffness 1e5 that holds
  // node 2.
  s.model.sections[0].kind = ConstantSection{asmtest::props(1.0, 1e-2, 1e-2, 1e-2)};
  s.model.nodes = {{1, {0, 0, 0}}, {2, {100, 0, 0}}, {3, {110, 0, 0}}};
  s.model.bars = {bar(1, 2, 3)};
  // X is the one free direction of node 2; without the bar only the cable would restrain it.
  s.model.supports = {asmtest::fixed(1),
                      asmtest::blocked(2, {false, true, true, true, true, true}),
                      asmtest::fixed(3)};
  s.model.cable_elements = {{1, 1, 2, 99.9, 1e6, 0.0}};
  // The base case has no loads: the tension comes from the short cable alone.
  s.model.load_cases = {{{}, std::nullopt, 1}};
  s.unknowns = {{rg::CableL0{1}, 1.0, -kInf, kInf}};
  s.targets = {eq(1000.0, rg::CableTension{1})};
  // The counter covers earlier solves as well, so the run is measured by the difference. It is
  // read back before the assertions, with nothing but solve_reglage in between.
  const std::uint64_t before = welv_solver::symbolic_analyses_made();
  auto r = rg::solve_reglage(asmtest::resolved(s.model), s.unknowns, s.targets,
                             rg::ObjectiveNorm::L2, s.options);
  const std::uint64_t analyses = welv_solver::symbolic_analyses_made() - before;
  ASSERT_TRUE(r.has_value()) << rg::to_string(r.error());
  // At 1000 the bar gives 1000 / 1e5 = 0.01, so the stretched cable measures 99.99. Its strain is
  // 1000 / 1e6 = 0.001, hence an unstressed length of 99.99 / 1.001 = 99.89011. The factor is the
  // change from 99.9, about -0.00989, and not the new length.
  EXPECT_NEAR(r->factors[0], -0.0098901098901099, 1e-9);
  // At least two passes are required for the count below to mean something: with a single pass,
  // one analysis would not show that it is reused.
  ASSERT_GE(r->iterations, 2u);
  EXPECT_EQ(analyses, 1u);
}

TEST(Reglage, EqualityStructure) {
  using R = rg::EqualityRow;
  // Rows not proportional pass; proportional rows with proportional increments are redundant;
  // with other increments they contradict. The check reads the increments the rows ask, not the
  // values they ask them from (the last field).
  EXPECT_TRUE(rg::check_equality_structure({{R{0, {1, 0}, 1}, R{1, {0, 1}, 5}}}, 1e-10));
  EXPECT_TRUE(rg::check_equality_structure({{R{4, {1, 2}, 1}}}, 1e-10));
  // The second row is twice the first and so is its increment, 2 = 2 x 1: it asks nothing new.
  // With 3 in place of 2, as in the next case, no unknowns could meet both.
  auto red = rg::check_equality_structure({{R{0, {1, 2}, 1}, R{2, {2, 4}, 2}}}, 1e-10);
  ASSERT_FALSE(red.has_value());
  // The error lists the target numbers stored in the rows, 0 and 2, and not their positions 0 and
  // 1 in the list.
  EXPECT_EQ(red.error(), (rg::ReglageError{rg::ReglageError::EqRedundant{{0, 2}}}));
  auto con = rg::check_equality_structure({{R{0, {1, 2}, 1}, R{2, {2, 4}, 3}}}, 1e-10);
  ASSERT_FALSE(con.has_value());
  EXPECT_EQ(con.error(), (rg::ReglageError{rg::ReglageError::EqContradict{{0, 2}}}));
  // The last fields, 4 and 5, are not in the ratio of the rows, yet the verdict stays redundant
  // because the increments 1 and 2 are.
  auto moved = rg::check_equality_structure({{R{0, {1, 2}, 1, 4}, R{2, {2, 4}, 2, 5}}}, 1e-10);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), (rg::ReglageError{rg::ReglageError::EqRedundant{{0, 2}}}));
  auto apart = rg::check_equality_structure({{R{0, {1, 2}, 1, 1}, R{2, {2, 4}, 3, 2}}}, 1e-10);
  ASSERT_FALSE(apart.has_value());
  EXPECT_EQ(apart.error(), (rg::ReglageError{rg::ReglageError::EqContradict{{0, 2}}}));
  // A zero row is dependent on its own; an independent third row does not take part.
  auto zero = rg::check_equality_structure(
      {{R{0, {1, 0, 0}, 1}, R{1, {0, 0, 0}, 0}, R{2, {0, 1, 0}, 3}}}, 1e-10);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error(), (rg::ReglageError{rg::ReglageError::EqRedundant{{1}}}));
}

// A path that predicts y = base + S·x as the linear path does, but that does not declare its model
// exact: every pass writes its rows about the last prediction, whose right-hand sides
// t − (base + S·x0) + S·x0 carry the rounding of sums near 1e4 while the increments asked are
// near 0.03. With `bend` the model is not linear: y_i gains bend·x_0².
struct PredictingPath final : rg::PathOps {
  // One value per target, the state with the unknowns at zero; the rows of s hold one coefficient
  // per unknown. Their sizes must agree with the problem handed to run_outer_loop.
  std::vector<double> base;
  std::vector<std::vector<double>> s;
  bool exact = false;
  double bend = 0.0;

  std::expected<std::vector<std::vector<double>>, rg::ReglageError> sensitivities(
      std::span<const double> x0) override {
    auto rows = s;
    // The derivative of bend x_0^2 at x0, added to the first column. It must match the term in
    // measure, otherwise the passes would work from a wrong tangent.
    for (auto& r : rows) r[0] += 2.0 * bend * x0[0];
    return rows;
  }
  std::expected<std::vector<double>, rg::ReglageError> measure(
      std::span<const double> x) override {
    std::vector<double> y = base;
    for (std::size_t i = 0; i < y.size(); ++i) {
      for (std::size_t k = 0; k < x.size(); ++k) y[i] += s[i][k] * x[k];
      y[i] += bend * x[0] * x[0];
    }
    return y;
  }
  // Tells the outer loop whether it may write its rows about zero once and for all; false makes it
  // write them about the latest prediction.
  bool exact_model() const override { return exact; }
};

// Three equality targets on well-conditioned rows, four weighted unknowns, a base state near 1e4
// that the targets nearly cancel: the unknowns are known to about 1e-10 of themselves, and a
// drift test at 1e-10 that asks for more than that rounding never settles.
TEST(Reglage, DriftSettlesAtItsRoundingFloor) {
  // Three equations for four unknowns leave one free direction, which the weights and the norm
  // settle. That is why the three norms are run separately.
  const std::vector<std::vector<double>> s = {
      {0.01649931805850678, 0.00816261522191094, -0.00493970940271632, 0.00076664594645713},
      {-0.00078537309952256, -0.01241478859191544, -0.01321284625650988, -0.00501619752246417},
      {-0.00987849500458676, -0.00716314247245407, -0.01027529731330803, 0.00629382657884141}};
  const std::vector<double> base = {7610.261877790634, 4489.051109659532, 9664.232630607377};
  // Each goal is within 0.03 of its base value: the first asks 0.0254 on 7610. Subtracting such
  // close numbers loses most of their digits, and that loss sets the rounding floor.
  const std::vector<double> goal = {7610.287305161068, 4489.055232678503, 9664.225825251515};
  const std::vector<double> w = {0.2666271933582468, 0.01937858176881154, 1.7257082950758238,
                                 0.6712814381701572};
  std::vector<rg::RegUnknownEntry> unknowns;
  for (std::size_t k = 0; k < w.size(); ++k) {
    unknowns.push_back({rg::CaseFactor{static_cast<std::int64_t>(k + 1)}, w[k], -kInf, kInf});
  }
  std::vector<rg::RegTarget> targets;
  for (std::size_t i = 0; i < goal.size(); ++i) {
    targets.push_back(eq(goal[i], rg::Displacement{static_cast<std::int64_t>(i + 1), 2}));
  }
  // Builds the compiled problem by hand and goes straight to the outer loop, so no model, argument
  // check or structure test takes part. The last three arguments choose how the path declares
  // itself, how far it departs from linear, and how many passes are allowed.
  const auto run = [&](rg::ObjectiveNorm norm, bool exact, double bend, std::uint64_t passes) {
    rg::Problem pb{unknowns, targets, norm, {}, {}, {}, {}, {}};
    pb.options.max_outer = passes;
    for (std::size_t i = 0; i < goal.size(); ++i) {
      // Compiled in the order of the goals, so that target i reads the i-th value measured by the
      // path.
      pb.compiled.push_back({true, goal[i], 0.0, rg::ObservableKind::Displacement, i, 0});
    }
    for (const rg::RegUnknownEntry& u : unknowns) {
      pb.weights.push_back(u.weight);
      pb.bounds.emplace_back(u.lower, u.upper);
    }
    PredictingPath path;
    path.base = base;
    path.s = s;
    path.exact = exact;
    path.bend = bend;
    return rg::run_outer_loop(pb, path);
  };
  for (rg::ObjectiveNorm norm : {rg::ObjectiveNorm::L1, rg::ObjectiveNorm::L2,
                                 rg::ObjectiveNorm::Linf}) {
    SCOPED_TRACE(static_cast<int>(norm));
    // Written about zero, every pass poses the same rows: the second repeats the first exactly.
    auto exact = run(norm, true, 0.0, 30);
    ASSERT_TRUE(exact.has_value()) << rg::to_string(exact.error());
    EXPECT_EQ(exact->iterations, 2u);
    // Written about the last prediction, the passes differ by rounding only: the drift test
    // settles at that floor, on the same point.
    auto rounded = run(norm, false, 0.0, 30);
    ASSERT_TRUE(rounded.has_value()) << rg::to_string(rounded.error());
    // One pass more than the exact path is tolerated. A drift test stricter than the rounding
    // would run on to the cap of 30.
    EXPECT_LE(rounded->iterations, 3u);
    // Starting from 1.0 keeps the tolerance from shrinking below 1e-9 when the factors are small.
    double x_max = 1.0;
    for (double v : exact->factors) x_max = std::max(x_max, std::abs(v));
    for (std::size_t k = 0; k < w.size(); ++k) {
      EXPECT_NEAR(rounded->factors[k], exact->factors[k], 1e-9 * x_max) << "unknown " << k;
    }
    // A model that bends still moves its unknowns by far more than rounding after two passes:
    // the floor excuses none of that.
    auto bent = run(norm, false, 1e-4, 2);
    ASSERT_FALSE(bent.has_value());
    EXPECT_TRUE(std::holds_alternative<rg::ReglageError::NotConverged>(bent.error().kind))
        << rg::to_string(bent.error());
    EXPECT_TRUE(run(norm, false, 1e-4, 30).has_value());
  }
}

TEST(Reglage, ProblemRowsAndNetMultipliers) {
  std::vector<rg::CompiledTarget> targets(2);
  // Field order is the equality flag, then the value or lower side, then the upper side, so the
  // second target is the range from -1 to 3.
  targets[0] = {true, 2.0, 0.0, rg::ObservableKind::Displacement, 0, 0};
  targets[1] = {false, -1.0, 3.0, rg::ObservableKind::Displacement, 1, 0};
  const std::vector<std::vector<double>> s = {{1, 2}, {3, 4}};
  const std::vector<double> w = {1, 1};
  // Each unknown has one infinite side, and no row is written for it: two bound rows and not four.
  const std::vector<std::pair<double, double>> bounds = {{-kInf, 5}, {0, kInf}};
  const std::vector<double> v = {0.5, 1.0};
  const std::vector<double> x0 = {1, 1};
  // Rows are posed in the unknowns themselves and not in their change, so a right-hand side is
  // goal - measured + s x0. For the two targets s x0 is 1 + 2 = 3 and 3 + 4 = 7.
  const auto p = rg::compile_problem(2, w, bounds, s, targets, v, x0);
  using Tag = welv_optim::ConstraintRef::Tag;
  ASSERT_EQ(p.eq.size(), 1u);
  EXPECT_EQ(p.eq[0].rhs, 2.0 - 0.5 + 3.0);
  // Two sides of the range, then the two finite bounds. The order matters because the multipliers
  // below are matched to the rows by position.
  ASSERT_EQ(p.ineq.size(), 4u);
  EXPECT_EQ(p.ineq[0].origin, (welv_optim::ConstraintRef{Tag::TargetUpper, 1}));
  EXPECT_EQ(p.ineq[0].rhs, 3.0 - 1.0 + 7.0);
  EXPECT_EQ(p.ineq[1].origin, (welv_optim::ConstraintRef{Tag::TargetLower, 1}));
  // Inequalities have the form coeffs x <= rhs, so a lower side is written with both signs turned:
  // 3 x0 + 4 x1 >= 5 becomes -3 x0 - 4 x1 <= -5.
  EXPECT_EQ(p.ineq[1].coeffs, (std::vector<double>{-3, -4}));
  EXPECT_EQ(p.ineq[1].rhs, -(-1.0 - 1.0 + 7.0));
  EXPECT_EQ(p.ineq[2].origin, (welv_optim::ConstraintRef{Tag::UnknownUpper, 0}));
  EXPECT_EQ(p.ineq[3].origin, (welv_optim::ConstraintRef{Tag::UnknownLower, 1}));
  EXPECT_EQ(p.ineq[3].rhs, -0.0);
  welv_optim::OptimSolution sol;
  sol.eq_multipliers = {-1.5};
  sol.ineq_multipliers = {0.25, 0.5, 2.0, 3.0};
  // The upper multiplier counts positive and the lower negative: the range nets 0.25 - 0.5 =
  // -0.25, and the lower bound of the second unknown gives -3. The equality keeps its own sign.
  const auto [tm, bm] = rg::net_multipliers(p, sol, 2, 2);
  EXPECT_EQ(tm, (std::vector<double>{-1.5, -0.25}));
  EXPECT_EQ(bm, (std::vector<double>{2.0, -3.0}));
}

TEST(Reglage, ServiceErrorTexts) {
  using E = rg::ReglageError;
  EXPECT_EQ(rg::to_string({E::SvdNotConverged{60}}), "Jacobi SVD did not converge in 60 sweeps");
  EXPECT_EQ(rg::to_string({E::Optimizer{{welv_optim::OptimError::PivotCap{"QP active set", 250}}}}),
            "optimizer: QP active set: pivot cap hit after 250 iterations");
  // The fields are the pass count, the last violation, the drift and the trace. The trace is not
  // printed; the text only says that it is attached.
  EXPECT_EQ(rg::to_string({E::NotConverged{2, 1.25e-7, 3.0, {1.0, 1.25e-7}}}),
            "reglage: no convergence after 2 outer passes (max scaled violation 1.250e-7, factor "
            "drift 3.000e0; trace attached)");
  EXPECT_EQ(rg::to_string({E::Infeasible{{"a", "b"}}}),
            "infeasible constraint set; offending: a, b");
  // One target for each observable other than a displacement, whose wording is already covered by
  // the infeasible row of the refusals.
  const std::vector<rg::RegTarget> targets = {
      eq(0, rg::Reaction{1, 0}), eq(0, rg::BarForce{7, 1, 4}), eq(0, rg::CableTension{5})};
  const std::vector<rg::RegUnknownEntry> unknowns = {{rg::CaseFactor{3}, 1, 0, 1},
                                                     {rg::CableL0{2}, 1, 0, 1}};
  using Tag = welv_optim::ConstraintRef::Tag;
  // The index is looked up in the targets or in the unknowns depending on the tag: 0 means a
  // reaction target here and load case 3 under UnknownUpper below.
  EXPECT_EQ(rg::describe({Tag::TargetEquality, 0}, targets, unknowns),
            "target 0 equality on reaction of node 1, DOF 0");
  EXPECT_EQ(rg::describe({Tag::TargetUpper, 1}, targets, unknowns),
            "target 1 upper range side on force of bar 7, end 1, component 4");
  EXPECT_EQ(rg::describe({Tag::TargetLower, 2}, targets, unknowns),
            "target 2 lower range side on tension of cable 5");
  EXPECT_EQ(rg::describe({Tag::UnknownUpper, 0}, targets, unknowns),
            "unknown 0 upper bound on load case 3");
  EXPECT_EQ(rg::describe({Tag::UnknownLower, 1}, targets, unknowns),
            "unknown 1 lower bound on cable 2 L0");
}

}  // namespace
