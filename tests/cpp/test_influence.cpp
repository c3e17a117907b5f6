// Influence lines and surfaces: closed forms on a simply supported beam, ordinates equal to the
// static recovery of each unit case, refusals in their order (across solve chunks too), the
// operations on lines and surfaces, load patterns, and determinism over chunk sizes and thread
// counts.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/influence/influence_line.hpp"
#include "analysis/influence/influence_surface.hpp"
#include "analysis/influence/influence_sweep.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "analysis/traffic/fascicule61.hpp"
#include "common/interrupt.hpp"
#include "fixtures.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace {

namespace wm = welv_model;
namespace wa = welv_analysis;
namespace tr = welv_analysis::traffic;

using Ids = std::vector<std::int64_t>;
using Effect = wa::IlEffect;

// NaN compares false with every number, so a range test such as "x before the first point or after
// the last" lets it through. The tests use it as an abscissa, as a window bound and as an ordinate
// to pin down what comes out in each case.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity is the start value of a search for extremes: the maximum starts at -inf and the minimum
// at +inf, and they stay there if no comparison succeeds.
const double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------------------------
// Fixtures

using asmtest::props;
using asmtest::support;

// The id is the one-based position in m.bars, so bar k sits at m.bars[k - 1]. Tests rely on this
// when they edit m.bars[2] and expect an error about bar 3, or read bar_forces[bar - 1]. Adding a
// bar by another route, or removing one, would break that link.
void add_bar(wm::Model& m, wm::Id n1, wm::Id n2, wm::Id section = 1, wm::Id material = 1) {
  wm::Bar b;
  b.id = static_cast<wm::Id>(m.bars.size()) + 1;
  b.n1 = n1;
  b.n2 = n2;
  b.section = section;
  b.material = material;
  m.bars.push_back(b);
}

// Simply supported beam, L = 20: nodes 1..11 at x = 0, 2, ..., 20, bars 1..10, E 30e9, nu 0.2,
// no shear areas (EIy = 6e8); node 1 holds dx dy dz rx, node 11 dy dz.
constexpr double kL = 20.0;
// The two factors repeat the modulus of material 1 and the third argument of props in simple_beam.
// If one side is changed alone, the closed-form deflection no longer matches the model.
constexpr double kEIy = 30e9 * 0.02;

// The two supports hold six DOFs, just enough to stop the rigid motions: dx and rx at node 1, dy
// and dz at both ends, which also prevents turning about z and y. The beam is therefore statically
// determinate, and its reaction and moment ordinates do not depend on the stiffness.
wm::Model simple_beam() {
  wm::Model m;
  for (int i = 0; i <= 10; ++i) m.nodes.push_back({i + 1, {2.0 * i, 0, 0}});
  for (int i = 1; i <= 10; ++i) add_bar(m, i, i + 1);
  m.sections.push_back({1, std::nullopt, wm::ConstantSection{props(0.5, 0.01, 0.02, 0.03)}});
  m.materials.push_back({1, std::nullopt, 30e9, 0.2, std::nullopt, 9.81, std::nullopt});
  support(m, 1, {true, true, true, true, false, false});
  support(m, 11, {false, true, true, false, false, false});
  return m;
}

// Both ends are included, so (1, 11) gives eleven ids; a first id above the last gives an empty
// list.
Ids iota_ids(std::int64_t first, std::int64_t last) {
  Ids ids;
  for (std::int64_t i = first; i <= last; ++i) ids.push_back(i);
  return ids;
}

const Ids kBeamNodes = iota_ids(1, 11);

// A refusal is thrown with its text, so a test that expects a line fails with the reason instead
// of reading an empty result. The default load component 2 is dz, the vertical direction.
wa::InfluenceLine line_ok(const wm::Model& m, const Effect& e, const Ids& nodes,
                          std::uint64_t load_comp = 2) {
  auto r = wa::influence_line(m, e, nodes, load_comp);
  if (!r) throw std::runtime_error(wa::to_string(r.error()));
  return std::move(*r);
}

// An unexpected success comes back as "(no error)", which matches none of the expected texts, so
// the comparison fails with a readable message.
std::string line_error(const wm::Model& m, const Effect& e, const Ids& nodes,
                       std::uint64_t load_comp = 2) {
  auto r = wa::influence_line(m, e, nodes, load_comp);
  return r ? std::string("(no error)") : wa::to_string(r.error());
}

// The sweep alone, solving `chunk` unit cases at a time.
std::string sweep_error(const wm::Model& m, const Effect& e, const Ids& nodes, std::size_t chunk) {
  auto r = wa::unit_load_ordinates(m, e, nodes, 2, chunk);
  return r ? std::string("(no error)") : wa::to_string(r.error());
}

// The node ids are zeros that only give the list the right length, since these lines belong to no
// model. The ids must be built before the return, because x is moved from there and its size can't
// be relied on afterwards.
wa::InfluenceLine make_line(std::vector<double> x, std::vector<double> v) {
  Ids nodes(x.size(), 0);
  return {std::move(nodes), std::move(x), std::move(v)};
}

// The tolerance is relative, 1e-9 of the expected value, because the quantities run from about
// 1e-7 (deflections) to 10 (areas). An expected zero would make that tolerance zero, so it gets an
// absolute 1e-12 instead.
void expect_close(double actual, double expected, const std::string& what) {
  const double tol = expected == 0.0 ? 1e-12 : 1e-9 * std::abs(expected);
  EXPECT_NEAR(actual, expected, tol) << what;
}

// ---------------------------------------------------------------------------------------------
// Lines on the simply supported beam

TEST(InfluenceLine, SimplySupportedBeamClosedForms) {
  const wm::Model m = simple_beam();
  struct Row {
    const char* what;
    Effect effect;
    std::function<double(double)> expected;
  };
  // Expected ordinates as functions of the load position. The unit load acts along +dz, so the
  // reaction that balances it is negative: -1 with the load over node 1, 0 with the load at x =
  // 20. Bar 5 runs from x = 8 to x = 10, so its end (xi = 1.0) is mid-span, where the moment peaks
  // at 20 / 4 = 5.
  const std::vector<Row> rows{
      {"reaction at the left support", {Effect::Reaction{1, 2}},
       [](double x) { return -(1.0 - x / kL); }},
      {"My at mid-span (end of bar 5)", {Effect::BarForce{5, 1.0, 4}},
       [](double x) { return x <= kL / 2 ? x / 2 : (kL - x) / 2; }},
      {"deflection at mid-span", {Effect::Displacement{6, 2}},
       [](double x) {
         // The formula holds for a load in the left half, so a load in the right half is folded to
         // its mirror position. At x = 10: 10 * (1200 - 400) / (48 * 6e8) = 2.7778e-7; at x = 2: 2
         // * (1200 - 16) / 2.88e10 = 8.2222e-8. These are the two literals checked after the loop.
         const double a = std::min(x, kL - x);
         return a * (3 * kL * kL - 4 * a * a) / (48 * kEIy);
       }},
  };
  for (const Row& row : rows) {
    const wa::InfluenceLine il = line_ok(m, row.effect, kBeamNodes);
    EXPECT_EQ(il.load_nodes, kBeamNodes) << row.what;
    ASSERT_EQ(il.values.size(), 11u) << row.what;
    for (std::size_t k = 0; k < 11; ++k) {
      EXPECT_EQ(il.x[k], 2.0 * static_cast<double>(k));
      expect_close(il.values[k], row.expected(il.x[k]), row.what);
    }
  }
  const wa::InfluenceLine deflection = line_ok(m, {Effect::Displacement{6, 2}}, kBeamNodes);
  EXPECT_NEAR(deflection.values[1], 8.2222222e-8, 1e-14);
  EXPECT_NEAR(deflection.values[5], 2.7777778e-7, 1e-14);

  // Areas of the reaction line: one triangle of -10.
  const wa::InfluenceLine reaction = line_ok(m, {Effect::Reaction{1, 2}}, kBeamNodes);
  const wa::SignedAreas areas = reaction.signed_integrals();
  EXPECT_EQ(areas.positive, 0.0);
  expect_close(areas.negative, -10.0, "reaction area");
}

// A node listed twice is the way to describe a jump, so neither entry may be merged or dropped.
// Both ordinates stem from the same unit load and must be equal, here at the peak 20 / 4 = 5.
TEST(InfluenceLine, DuplicatedLoadNodeGivesTwoEqualOrdinatesAtOneX) {
  const wa::InfluenceLine il =
      line_ok(simple_beam(), {Effect::BarForce{5, 1.0, 4}}, {1, 4, 6, 6, 9});
  EXPECT_EQ(il.x, (std::vector<double>{0, 6, 10, 10, 16}));
  EXPECT_EQ(il.values[2], il.values[3]);
  expect_close(il.values[2], 5.0, "peak");
}

// A frame where every recovery path matters: a bent bar line with rigid end offsets, a release, a
// rolled section, a support in a rotated frame, an elastic support and a bar with shear areas.
wm::Model spatial_frame() {
  wm::Model m;
  m.nodes = {{1, {0, 0, 0}}, {2, {3, 0, 1}}, {3, {6, 1, 1}}, {4, {9, 1, 0}}, {5, {6, 4, 0}}};
  add_bar(m, 1, 2);
  add_bar(m, 2, 3, 2);
  add_bar(m, 3, 4);
  add_bar(m, 3, 5);
  add_bar(m, 2, 5);
  // m.bars[1] is bar 2, which also uses section 2, so the end offsets and the shear areas act
  // together on one bar. The roll goes to bar 3 and the release to bar 4, which is why the bar
  // force loop in the next test visits bars 2, 3 and 4.
  m.bars[1].ecc_or = wm::Vec3{0, 0, 0.3};
  m.bars[1].ecc_ex = wm::Vec3{0.1, 0, 0.3};
  m.bars[2].beta = 0.4;
  m.bars[3].releases.ry_ex = true;
  m.sections.push_back({1, std::nullopt, wm::ConstantSection{props(0.4, 0.02, 0.05, 0.03)}});
  wm::Props shear = props(0.3, 0.01, 0.04, 0.02);
  shear.sy = 0.2;
  shear.sz = 0.25;
  m.sections.push_back({2, std::nullopt, wm::ConstantSection{shear}});
  m.materials.push_back({1, std::nullopt, 35e9, 0.2, std::nullopt, 9.81, std::nullopt});
  support(m, 1, {true, true, true, true, true, true});
  support(m, 4, {true, true, true, false, false, false}, wm::RigidSupport{}, 0.5);
  wm::ElasticDiagSupport springs;
  // The two empty entries leave rx and ry of node 5 without a spring. The set of held DOFs for
  // node 5 in the next test, {0, 1, 2, 5}, has to follow this list.
  springs.k = {5e7, 5e7, 2e8, std::nullopt, std::nullopt, 1e9};
  support(m, 5, {false, false, false, false, false, false}, springs);
  return m;
}

TEST(InfluenceLine, OrdinatesAreTheStaticResultsOfEachUnitCase) {
  const wm::Model frame = spatial_frame();
  // Node 2 appears twice and the X values run 3, 6, 6, 3, 9, so the list both repeats a node and
  // goes backward. Each entry must still get its own ordinate at its own position.
  const Ids nodes{2, 3, 5, 2, 4};
  for (const std::uint64_t load_comp : {0u, 2u, 4u}) {
    // The same unit cases, solved as an ordinary static analysis.
    wm::Model cases = frame;
    // Case k carries one unit load on nodes[k] in direction load_comp and nothing else. That makes
    // solved->cases[k] the direct counterpart of ordinate k, while the case id is k + 1.
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      std::array<double, 6> f{};
      f[load_comp] = 1.0;
      cases.load_cases.push_back(
          {{wm::NodalForce{nodes[k], f[0], f[1], f[2], f[3], f[4], f[5]}}, std::nullopt,
           static_cast<wm::Id>(k + 1)});
    }
    auto solved = wa::solve_static(asmtest::resolved(cases));
    ASSERT_TRUE(solved) << wa::to_string(solved.error());
    // The load nodes go back and forth: the ordinates are read node by node, not as a line.
    auto ordinates = [&](const Effect& e) {
      auto r = wa::influence_line_any_order(frame, e, nodes, load_comp);
      if (!r) throw std::runtime_error(wa::to_string(r.error()));
      return std::move(*r);
    };
    // The DOFs a support blocks or springs (node 4's support is turned about z); a reaction
    // elsewhere is refused.
    const std::map<wm::Id, std::set<std::uint64_t>> held{
        {1, {0, 1, 2, 3, 4, 5}}, {3, {}}, {4, {0, 1, 2}}, {5, {0, 1, 2, 5}}};
    for (std::uint64_t comp = 0; comp < 6; ++comp) {
      for (const wm::Id node : {1, 3, 4, 5}) {
        const auto displacement = ordinates({Effect::Displacement{node, comp}});
        // A DOF that is neither blocked nor sprung must be refused as a reaction effect instead of
        // giving a row of zeros. The call uses a single load node, which cannot be out of X order,
        // so the order check cannot interfere with the expected text.
        if (!held.at(node).contains(comp)) {
          EXPECT_EQ(line_error(frame, {Effect::Reaction{node, comp}}, {2}, load_comp),
                    fmt::format("influence_line reaction at node={} "
                                "comp={}: no support blocks or springs that DOF, so its reaction "
                                "is 0",
                                node, comp));
        }
        for (std::size_t k = 0; k < nodes.size(); ++k) {
          // Results are stored six DOFs to a node in the order of m.nodes. The frame's ids run 1
          // to 5 in that order, so node 4, comp 2 is index 3 * 6 + 2 = 20.
          const std::size_t dof = static_cast<std::size_t>(node - 1) * 6 + comp;
          if (held.at(node).contains(comp)) {
            EXPECT_EQ(ordinates({Effect::Reaction{node, comp}}).values[k],
                      solved->cases[k].reactions[dof])
                << "reaction node " << node << " comp " << comp << " case " << k;
          }
          // The comparison is exact, with no tolerance: the sweep has to reach the same number as
          // the ordinary static analysis. A change that merely reorders the arithmetic in one of
          // the two can make this fail.
          EXPECT_EQ(displacement.values[k], solved->cases[k].u_full[dof])
              << "displacement node " << node << " comp " << comp << " case " << k;
        }
      }
      for (const wm::Id bar : {2, 3, 4}) {
        // The abscissa is relative to the bar: 0.0 and 1.0 are its two ends and 0.3 a point
        // inside, so recovery between the ends is compared as well.
        for (const double xi : {0.0, 0.3, 1.0}) {
          const auto force =
              ordinates({Effect::BarForce{bar, xi, static_cast<std::uint8_t>(comp)}});
          for (std::size_t k = 0; k < nodes.size(); ++k) {
            const auto& record = solved->cases[k].bar_forces[static_cast<std::size_t>(bar - 1)];
            EXPECT_EQ(force.values[k], record.force_at(comp, xi))
                << "bar " << bar << " xi " << xi << " comp " << comp << " case " << k;
          }
        }
      }
    }
  }
}

TEST(InfluenceLine, EffectsTheModelLacksAreRefused) {
  wm::Model m = simple_beam();
  // A node held by springs alone, touched by no bar: its reaction is minus the load on it.
  m.nodes.push_back({12, {5, 5, 0}});
  wm::ElasticDiagSupport springs;
  springs.k = {1e6, 1e6, 1e6, 1e6, 1e6, 1e6};
  support(m, 12, {false, false, false, false, false, false}, springs);
  // Node 12 stands at X = 5, between node 3 (X = 4) and node 6 (X = 10), so this list is in
  // ascending order. It can serve the rows that test the effect without setting off the order
  // check.
  const Ids nodes{1, 3, 12, 6};
  EXPECT_EQ(line_ok(m, {Effect::Reaction{12, 2}}, nodes).values,
            (std::vector<double>{0, 0, -1, 0}));
  // The unit loads act along dz, so the spring along dy stays unloaded. The DOF is sprung, which
  // makes zero a valid answer here and not a reason to refuse.
  EXPECT_EQ(line_ok(m, {Effect::Reaction{12, 1}}, nodes).values,
            (std::vector<double>{0, 0, 0, 0}));
  const std::string refused = "influence_line ";
  struct Row {
    const char* what;
    Effect effect;
    std::string expected;
  };
  const std::vector<Row> rows{
      {"unknown node", {Effect::Reaction{99, 2}}, "effect node=99 is not a node of the model"},
      {"displacement comp 6", {Effect::Displacement{6, 6}},
       "effect comp=6 must be a DOF index in 0..5"},
      {"reaction comp 7", {Effect::Reaction{1, 7}}, "effect comp=7 must be a DOF index in 0..5"},
      {"unknown bar", {Effect::BarForce{99, 0.5, 4}}, "effect bar=99 is not a bar of the model"},
      {"bar force comp 6", {Effect::BarForce{2, 0.5, 6}},
       "effect comp=6 must be a force component in 0..5"},
      {"reaction on a free DOF", {Effect::Reaction{6, 2}},
       "reaction at node=6 comp=2: no support blocks or springs that DOF, so its reaction is 0"},
      {"reaction on a DOF its support leaves free", {Effect::Reaction{11, 0}},
       "reaction at node=11 comp=0: no support blocks or springs that DOF, so its reaction is 0"},
      {"load nodes out of X order", {Effect::Reaction{1, 2}},
       "load nodes must be listed by ascending X: node 3 (X = 4) follows node 12 (X = 5)"},
  };
  for (const Row& row : rows) {
    // The load order is picked from the expected text: a row whose message starts with "load" gets
    // {1, 12, 3, 6}, with X = 0, 5, 4, 10, where node 3 steps back. Rewording that message so that
    // it starts differently would silently give its row the ordered list.
    const Ids order = row.expected.starts_with("load") ? Ids{1, 12, 3, 6} : nodes;
    EXPECT_EQ(line_error(m, row.effect, order), refused + row.expected) << row.what;
  }
  // Equal X is a jump, not a disorder; a node the model lacks is left to validation.
  EXPECT_EQ(line_ok(m, {Effect::Reaction{1, 2}}, {1, 6, 6, 11}).values.size(), 4U);
  // Node 99 has no X, so the order check passes over it and compares node 1 with node 6. The order
  // refusal also comes ahead of the one for the missing node.
  EXPECT_EQ(line_error(m, {Effect::Reaction{1, 2}}, {6, 99, 1}),
            refused + "load nodes must be listed by ascending X: node 1 (X = 0) follows node 6 "
                      "(X = 10)");
  // An empty list of load nodes is accepted and gives a line with no points.
  const wa::InfluenceLine empty = line_ok(m, {Effect::Reaction{1, 2}}, {});
  EXPECT_TRUE(empty.load_nodes.empty() && empty.x.empty() && empty.values.empty());
}

// ---------------------------------------------------------------------------------------------
// Refusals

const char* const kCableText =
    "model carries cable elements, which the influence-line/moving-load unit sweep cannot "
    "represent (an exact catenary is a geometric nonlinearity; cables are consumed only by "
    "solve_cable_static) — influence lines about a converged solve_cable_static state come from "
    "cable_influence_about";

TEST(InfluenceLine, RefusalsInTheirOrder) {
  struct Row {
    const char* what;
    std::function<void(wm::Model&)> edit;
    Ids nodes;
    std::uint64_t load_comp;
    std::string expected;
  };
  // Several rows carry more than one defect, so the message shows which check runs first. The
  // first row has a cable, load_comp 9 and the missing node 99, and the cable wins; two others
  // pair a bad or inactive load_comp with node 99, and the component wins. Node 99 on its own is
  // reported as load case 3 because it is third in its list, whatever its id.
  const std::vector<Row> rows{
      {"cable before load_comp",
       [](wm::Model& m) { m.cable_elements.push_back({1, 1, 11, 20, 1e8, 0}); }, {99}, 9,
       kCableText},
      {"load_comp 6", [](wm::Model&) {}, kBeamNodes, 6,
       "influence_line load_comp=6 must be a direction in 0..5 (dx, dy, dz, rx, ry, rz)"},
      {"load_comp before the load nodes", [](wm::Model&) {}, {99}, 7,
       "influence_line load_comp=7 must be a direction in 0..5 (dx, dy, dz, rx, ry, rz)"},
      {"unknown load node, case by position", [](wm::Model&) {}, {1, 2, 99}, 2,
       "model error: load case 3 references missing node 99"},
      {"dz under Plane", [](wm::Model& m) { m.option = wm::AnalysisOption::Plane; }, kBeamNodes, 2,
       "influence_line load_comp=2: dz is inactive under Plane (its "
       "DOFs are dx, dy, rz)"},
      {"dx under Grill, before the load nodes",
       [](wm::Model& m) { m.option = wm::AnalysisOption::Grill; }, {99}, 0,
       "influence_line load_comp=0: dx is inactive under Grill (its "
       "DOFs are dz, rx, ry)"},
      {"model defects too", [](wm::Model& m) { m.bars[2].section = 7; }, kBeamNodes, 2,
       "model error: bar 3 references missing section 7"},
  };
  for (const Row& row : rows) {
    // Each row edits a fresh beam, so a cable, an option or a broken bar from one row cannot
    // affect the next.
    wm::Model m = simple_beam();
    row.edit(m);
    EXPECT_EQ(line_error(m, {Effect::Reaction{1, 2}}, row.nodes, row.load_comp), row.expected)
        << row.what;
  }
  // load_comp 5 is a DOF: a unit moment about z.
  EXPECT_TRUE(wa::influence_line(simple_beam(), {Effect::Reaction{1, 2}}, kBeamNodes, 5));
}

// A cantilever whose tip is held by a bar 1e10 times stiffer than the rest, apart from the beam:
// a structure whose stiffnesses span far more than the beam's, answered all the same.
wm::Model beam_with_stiff_tip() {
  wm::Model m = simple_beam();
  m.nodes.push_back({20, {0, 5, 0}});
  m.nodes.push_back({21, {2, 5, 0}});
  m.nodes.push_back({22, {4, 5, 0}});
  m.materials.push_back({2, std::nullopt, 30e9 * 1e10, 0.2, std::nullopt, 9.81, std::nullopt});
  add_bar(m, 20, 21);
  add_bar(m, 21, 22, 1, 2);
  // Node 20 is fully fixed and no bar joins nodes 20 to 22 to the beam, so the cantilever stands
  // by itself. That is why a load on node 22 must leave the beam's ordinate at exactly 0.
  support(m, 20, {true, true, true, true, true, true});
  return m;
}

TEST(InfluenceLine, ErrorsInTheOrderOfASweepInOneBlock) {
  const wm::Model m = beam_with_stiff_tip();
  // A NaN abscissa makes every ordinate NaN: the first unit case reports it, whatever chunk saw
  // it first.
  const Effect nan_moment{Effect::BarForce{5, kNaN, 4}};
  // Node 22 is at index 10, the eleventh unit case, and is followed by one more beam node. With
  // chunks of 11 it closes the first chunk and node 11 is solved alone; with chunks of 4 it falls
  // inside the last one.
  const Ids nodes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 22, 11};
  const std::string non_finite =
      "solve error: non-finite solution (load case 1); the system is near-singular or an input "
      "is degenerate/infinite";
  // The result must not depend on how the twelve cases are cut up, from one at a time to eleven at
  // once. A chunk of 0 is part of the contract too and has to give the same answers.
  for (const std::size_t chunk : {1u, 3u, 4u, 11u, 0u}) {
    EXPECT_EQ(sweep_error(m, nan_moment, nodes, chunk), non_finite) << chunk;
    // With a finite abscissa every unit load is answered, the stiff tip's too: it is 1e10 times
    // stiffer than the bar that carries it, not a mechanism, and a unit load on it moves the beam
    // not at all.
    auto ordinates = wa::unit_load_ordinates(m, {Effect::BarForce{5, 1.0, 4}}, nodes, 2, chunk);
    ASSERT_TRUE(ordinates) << chunk;
    EXPECT_EQ(ordinates->at(10), 0.0) << chunk;
  }
  // The tip goes back in X: a line refuses the order, the surface's sweep takes it as it is.
  EXPECT_TRUE(
      line_error(m, nan_moment, nodes).ends_with("node 22 (X = 4) follows node 10 (X = 18)"));
  // The same disordered list is accepted here, so the sweep runs and the NaN is reported for load
  // case 1. This shows that the order refusal belongs to influence_line and not to the sweep.
  auto any_order = wa::influence_line_any_order(m, nan_moment, nodes, 2);
  ASSERT_FALSE(any_order);
  EXPECT_EQ(wa::to_string(any_order.error()), non_finite);
}

TEST(InfluenceLine, AStopRequestEndsTheSweep) {
  // The callback answers true from its first call, so the sweep has to end with "interrupted"
  // instead of ordinates. The scope object must stay alive until line_error has returned.
  const welv_common::InterruptScope scope([] { return true; });
  EXPECT_EQ(line_error(simple_beam(), {Effect::Reaction{1, 2}}, kBeamNodes), "interrupted");
}

// ---------------------------------------------------------------------------------------------
// Operations on a line

TEST(LineOperations, OrdinateAtAPoint) {
  const wa::InfluenceLine jump = make_line({0, 1, 1, 2}, {0, 5, 7, 0});
  const wa::InfluenceLine single = make_line({3}, {4});
  const wa::InfluenceLine empty = make_line({}, {});
  struct Row {
    const char* what;
    const wa::InfluenceLine* line;
    double x;
    double expected;
  };
  // Between two points the ordinate is linear: x = 0.5 gives 2.5. Where two points share one x,
  // the first listed counts at that x (5) and the second just after it (7). Beyond the ends the
  // line is zero and is not extended: carrying the last segment on to 2.0000001 would give -7e-7,
  // which the 1e-9 tolerance tells apart from 0.
  const std::vector<Row> rows{
      {"first end", &jump, 0.0, 0.0},
      {"jump: the ordinate listed first", &jump, 1.0, 5.0},
      {"just beyond the jump", &jump, 1.0000001, 7.0 * (1 - 1e-7)},
      {"inside", &jump, 0.5, 2.5},
      {"last end", &jump, 2.0, 0.0},
      {"just outside", &jump, -1e-12, 0.0},
      {"beyond", &jump, 2.0000001, 0.0},
      {"NaN passes both tests", &jump, kNaN, kNaN},
      {"one point at its x", &single, 3.0, 4.0},
      {"one point elsewhere", &single, 3.5, 0.0},
      {"empty line", &empty, 0.0, 0.0},
  };
  for (const Row& row : rows) {
    const double v = row.line->il_at(row.x);
    // NaN is not equal to itself and lies within no tolerance, so it needs a test of its own.
    if (std::isnan(row.expected)) {
      EXPECT_TRUE(std::isnan(v)) << row.what;
    } else {
      EXPECT_NEAR(v, row.expected, 1e-9) << row.what;
    }
  }
}

TEST(LineOperations, SignedAreas) {
  using Areas = wa::SignedAreas;
  const wa::InfluenceLine cross = make_line({0, 2}, {1, -1});
  const wa::InfluenceLine tent = make_line({0, 2, 4, 6}, {0, 2, -2, 0});
  const wa::InfluenceLine flat = make_line({0, 1, 1, 3}, {0, 4, -2, 0});
  const wa::InfluenceLine single = make_line({3}, {4});
  struct Row {
    const char* what;
    std::function<Areas()> areas;
    Areas expected;
  };
  // Areas are split where a segment crosses zero: the tent crosses at x = 3, giving 2 + 1 = 3 on
  // each side. Excluding a window adds the part up to a and the part from b on. With a = 1.5 and b
  // = 0.5 on the crossing line, these parts overlap: 0.5 + 0.125 = 0.625. NaN bounds cut neither
  // part, so the whole area counts twice. IlPrefix differs on purpose: there a >= b excludes
  // nothing.
  const std::vector<Row> rows{
      {"segment +1 to -1 over 2", [&] { return cross.signed_integrals(); }, {0.5, -0.5}},
      {"one point", [&] { return single.signed_integrals(); }, {0, 0}},
      {"tent", [&] { return tent.signed_integrals(); }, {3, -3}},
      {"excluding the whole line", [&] { return tent.signed_integrals_excluding(-1, 7); }, {0, 0}},
      {"excluding the middle", [&] { return tent.signed_integrals_excluding(1, 5); }, {0.5, -0.5}},
      {"excluding nothing (NaN bounds)",
       [&] { return tent.signed_integrals_excluding(kNaN, kNaN); }, {6, -6}},
      {"reversed window counts overlaps twice",
       [&] { return cross.signed_integrals_excluding(1.5, 0.5); }, {0.625, -0.625}},
      {"a jump adds nothing", [&] { return flat.signed_integrals_excluding(0.5, 0.5); }, {2, -2}},
      {"prefix: a >= b excludes nothing",
       [&] { return wa::IlPrefix(tent).signed_integrals_excluding(5, 1); }, {3, -3}},
      {"prefix: the middle", [&] { return wa::IlPrefix(tent).signed_integrals_excluding(1, 5); },
       {0.5, -0.5}},
  };
  for (const Row& row : rows) {
    const Areas a = row.areas();
    EXPECT_NEAR(a.positive, row.expected.positive, 1e-12) << row.what;
    EXPECT_NEAR(a.negative, row.expected.negative, 1e-12) << row.what;
  }
}

TEST(LineOperations, PrefixIntegrals) {
  const wa::InfluenceLine tent = make_line({0, 2, 4, 6}, {0, 2, -2, 0});
  const wa::IlPrefix prefix(tent);
  // Entry k is the area from the first point up to point k. Over the segment from 2 to -2 the
  // signed area stays at 2, while the positive part gains 1 and the negative part loses 1, so the
  // three lists cannot be derived from the signed one alone.
  EXPECT_EQ(prefix.signed_area, (std::vector<double>{0, 2, 2, 0}));
  EXPECT_EQ(prefix.positive, (std::vector<double>{0, 2, 3, 3}));
  EXPECT_EQ(prefix.negative, (std::vector<double>{0, 0, -1, -3}));
  struct Row {
    double x;
    wa::PrefixValues expected;
  };
  // Before the first point everything is 0, and past the last point the totals hold. At x = 3.5
  // the ordinate is -1, so the negative part is a triangle of 0.5 * 1 / 2 = 0.25 and the signed
  // area is 3 - 0.25 = 2.75.
  const std::vector<Row> rows{
      {-1, {0, 0, 0}}, {0, {0, 0, 0}}, {1, {0.5, 0.5, 0}}, {3.5, {2.75, 3, -0.25}},
      {6, {0, 3, -3}}, {9, {0, 3, -3}},
  };
  for (const Row& row : rows) {
    const wa::PrefixValues v = prefix.prefix_at(row.x);
    EXPECT_NEAR(v.signed_area, row.expected.signed_area, 1e-12) << row.x;
    EXPECT_NEAR(v.positive, row.expected.positive, 1e-12) << row.x;
    EXPECT_NEAR(v.negative, row.expected.negative, 1e-12) << row.x;
  }
  const wa::InfluenceLine single = make_line({3}, {4});
  EXPECT_EQ(wa::IlPrefix(single).signed_area, std::vector<double>{0});
  EXPECT_TRUE(wa::IlPrefix(make_line({}, {})).positive.empty());
}

TEST(LineOperations, MovingLoads) {
  const wa::InfluenceLine tent = make_line({0, 10, 20}, {0, 1, 0});
  const wa::InfluenceLine single = make_line({3}, {4});
  const wa::InfluenceLine nan_line = make_line({0, 10}, {kNaN, kNaN});
  const std::vector<wa::Axle> one{{0, 2}};
  const std::vector<wa::Axle> pair{{-1, 1}, {1, 1}};
  struct Row {
    const char* what;
    const wa::InfluenceLine* line;
    std::vector<wa::Axle> axles;
    std::size_t steps;
    wa::Extremes expected;
  };
  // The sweep starts with the foremost axle on the first point and ends with the rearmost on the
  // last. For the pair that is -1 to 21, so 22 steps move it by 1 and it stops at 10, with axles
  // at 9 and 11: 0.9 + 0.9 = 1.8. On a one-point line the axle has a single position, so maximum
  // and minimum are both 3 * 4 = 12. NaN effects win no comparison and leave the infinite start
  // values.
  const std::vector<Row> rows{
      {"no axle", &tent, {}, 100, {0, 0}},
      {"empty line", nullptr, one, 100, {0, 0}},
      {"one axle over the tent", &tent, one, 20, {2, 0}},
      {"steps 0 is two positions: the ends", &tent, one, 0, {0, 0}},
      {"a pair enters and leaves completely", &tent, pair, 22, {1.8, 0}},
      {"one axle on a one-point line", &single, {{0, 3}}, 0, {12, 12}},
      {"all effects NaN", &nan_line, one, 10, {-kInf, kInf}},
  };
  const wa::InfluenceLine empty = make_line({}, {});
  for (const Row& row : rows) {
    const wa::InfluenceLine& line = row.line ? *row.line : empty;
    const wa::Extremes e = line.moving_load_extreme(row.axles, row.steps);
    // Infinity minus infinity is NaN, so the infinite row is compared for equality and not within
    // a tolerance.
    if (std::isinf(row.expected.max)) {
      EXPECT_EQ(e, row.expected) << row.what;
      continue;
    }
    EXPECT_NEAR(e.max, row.expected.max, 1e-12) << row.what;
    EXPECT_NEAR(e.min, row.expected.min, 1e-12) << row.what;
  }
}

TEST(LinePatterns, BlocksIntegrateTheLineExactly) {
  const wa::InfluenceLine tent = make_line({0, 10, 20}, {0, 1, -1});
  const tr::ConvoyPattern axles_only{{{0, 2}, {3, 1}}, {}};
  // Without blocks, a pattern must give exactly the axle sweep's result for the same number of
  // steps.
  EXPECT_EQ(tr::pattern_extreme(tent, axles_only, 37),
            tent.moving_load_extreme(axles_only.axles, 37));

  // Sweeping by hand with the direct integral gives the same extremes up to rounding.
  const tr::ConvoyPattern pattern{{{0, 5}, {-2, 3}}, {{4, 6, 12}, {-9, 3, -6}, {1, 0, 100}}};
  const std::size_t steps = 400;
  const wa::Extremes e = tr::pattern_extreme(tent, pattern, steps);
  // The sweep must take in the whole pattern, blocks included. Its front is the end of the first
  // block, 4 + 6 = 10, and its back the start of the second, -9, so r runs from -10 to 29 in steps
  // of 39 / 400 = 0.0975.
  const double r0 = 0 - 10.0, d = (20 - (-9.0) - r0) / steps;
  double best = -kInf, worst = kInf;
  for (std::size_t k = 0; k <= steps; ++k) {
    const double r = static_cast<double>(k) * d + r0;
    double v = 0;
    for (const wa::Axle& a : pattern.axles) v += a.load * tent.il_at(r + a.offset);
    for (const tr::Segment& s : pattern.segments) {
      // A block's load is spread evenly, so its effect is total / length times the area under it:
      // 12 / 6 = 2 per unit length for the first. The test on the length also avoids dividing by
      // zero for the third block.
      if (s.length > 0) {
        const double a = r + s.start;
        v += s.total / s.length * tr::il_integral_between(tent, a, a + s.length);
      }
    }
    best = std::max(best, v);
    worst = std::min(worst, v);
  }
  EXPECT_NEAR(e.max, best, 1e-9);
  EXPECT_NEAR(e.min, worst, 1e-9);

  // A block longer than the line takes only the line's area; a block of length 0 adds nothing.
  const wa::InfluenceLine plateau = make_line({0, 10}, {1, 1});
  // The load per length stays 80 / 40 = 2 even where the block hangs over the ends, and the line's
  // area is 10, hence 20. The next check shows that a negative length is ignored in the same way
  // as a zero one.
  EXPECT_NEAR(tr::pattern_extreme(plateau, {{}, {{0, 40, 80}}}, 10).max, 20.0, 1e-12);
  EXPECT_EQ(tr::pattern_extreme(plateau, {{}, {{0, 0, 80}, {1, -2, 5}}}, 10),
            (wa::Extremes{0, 0}));
  EXPECT_EQ(tr::pattern_extreme(make_line({}, {}), pattern, 10), (wa::Extremes{0, 0}));
}

TEST(LinePatterns, IntegralBetweenTwoAbscissae) {
  const wa::InfluenceLine line = make_line({0, 2, 2, 4}, {2, 0, 4, 4});
  struct Row {
    double a, b, expected;
  };
  // Bounds are cut to the line's range, and the jump at x = 2 separates an area of 2 from one of
  // 8. A reversed pair gives 0, not a negative area. A NaN bound acts as no bound on its side:
  // (NaN, 1) gives 1.5 and (NaN, NaN) the full 10.
  const std::vector<Row> rows{
      {0, 4, 2 + 8}, {1, 3, 0.5 + 4}, {-5, 1, 1.5}, {3, 9, 4}, {2, 2, 0}, {3, 1, 0},
      {kNaN, 1, 1.5}, {3, kNaN, 4}, {kNaN, kNaN, 10},
  };
  for (const Row& row : rows) {
    EXPECT_NEAR(tr::il_integral_between(line, row.a, row.b), row.expected, 1e-12)
        << row.a << ", " << row.b;
  }
  EXPECT_EQ(tr::il_integral_between(make_line({1}, {5}), 0, 2), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Surfaces

// A grillage deck: `rows` girders along X at y = 0, 3, 6, ... (2 m stations), tied by cross
// beams, simply supported on its first and last cross lines. Node of row r, column c: r * cols
// + c + 1.
wm::Model grillage(int rows, int cols) {
  wm::Model m;
  auto id = [&](int r, int c) { return static_cast<wm::Id>(r * cols + c + 1); };
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) m.nodes.push_back({id(r, c), {2.0 * c, 3.0 * r, 0}});
  }
  // Girder bars are added before the cross beams, so bar 4 is the fourth bar of the first girder,
  // from x = 6 to x = 8, for any deck with at least five columns. kDeckMoment depends on this
  // order.
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c + 1 < cols; ++c) add_bar(m, id(r, c), id(r, c + 1));
  }
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r + 1 < rows; ++r) add_bar(m, id(r, c), id(r + 1, c), 2);
  }
  m.sections.push_back({1, std::nullopt, wm::ConstantSection{props(0.5, 0.01, 0.02, 0.03)}});
  m.sections.push_back({2, std::nullopt, wm::ConstantSection{props(0.2, 0.005, 0.004, 0.01)}});
  m.materials.push_back({1, std::nullopt, 30e9, 0.2, std::nullopt, 9.81, std::nullopt});
  for (int r = 0; r < rows; ++r) {
    // Each girder rests on dz at both ends, but dx is held at one corner and dy at the far end on
    // the first girder alone. The deck is thus fixed in plan without restraining every girder
    // lengthwise.
    support(m, id(r, 0), {r == 0, true, true, false, false, false});
    support(m, id(r, cols - 1), {false, r == 0, true, false, false, false});
  }
  return m;
}

// The numbering repeats the one in grillage, so both must be called with the same rows and cols;
// otherwise the grid names the wrong nodes.
std::vector<Ids> node_grid(int rows, int cols) {
  std::vector<Ids> grid(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) grid[static_cast<std::size_t>(r)].push_back(r * cols + c + 1);
  }
  return grid;
}

wa::InfluenceSurface surface_ok(const wm::Model& m, const Effect& e, const std::vector<Ids>& grid) {
  auto s = wa::influence_surface(m, e, grid, 2);
  if (!s) throw std::runtime_error(wa::to_string(s.error()));
  return std::move(*s);
}

const Effect kDeckMoment{Effect::BarForce{4, 1.0, 4}};  // girder 1 at x = 8

TEST(InfluenceSurface, GridAxesOrdinatesAndInterpolation) {
  const wm::Model m = grillage(3, 9);
  const wa::InfluenceSurface s = surface_ok(m, kDeckMoment, node_grid(3, 9));
  EXPECT_EQ(s.xs, (std::vector<double>{0, 2, 4, 6, 8, 10, 12, 14, 16}));
  EXPECT_EQ(s.ys, (std::vector<double>{0, 3, 6}));
  ASSERT_EQ(s.values.size(), 27u);
  // Values are stored row by row, all X stations of one Y first, so station j of row k is values[k
  // * 9 + j]. At a grid node the interpolation must return the stored value exactly.
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::size_t j = 0; j < 9; ++j) {
      EXPECT_EQ(s.at(s.xs[j], s.ys[k]), s.values[k * 9 + j]) << k << ", " << j;
    }
  }
  // The point (7, 1.5) is the middle of the cell between x = 6 and 8 and y = 0 and 3, so bilinear
  // interpolation gives the mean of its corners: indices 3 and 4 in the first row, 12 and 13 in
  // the second.
  const double centre = (s.values[3] + s.values[4] + s.values[12] + s.values[13]) / 4;
  EXPECT_NEAR(s.at(7, 1.5), centre, 1e-12 * std::abs(centre));
  EXPECT_EQ(s.at(-1e-9, 3), 0.0);
  EXPECT_EQ(s.at(16.000001, 3), 0.0);
  EXPECT_EQ(s.at(4, -1e-9), 0.0);
  EXPECT_EQ(s.at(4, 6.000001), 0.0);

  // A grid of one row is the influence line along that row.
  const Ids middle_row = node_grid(3, 9)[1];
  // With one row the surface has no width: it answers at y = 3 as the line does and is zero at
  // 3.1.
  const wa::InfluenceSurface row = surface_ok(m, kDeckMoment, {middle_row});
  const wa::InfluenceLine line = line_ok(m, kDeckMoment, middle_row);
  EXPECT_EQ(row.ys, std::vector<double>{3});
  EXPECT_EQ(row.values, line.values);
  for (const double x : {0.0, 3.3, 9.0, 16.0}) EXPECT_EQ(row.at(x, 3), line.il_at(x)) << x;
  EXPECT_EQ(row.at(5, 3.1), 0.0);
}

TEST(InfluenceSurface, WheelPlacement) {
  const wa::InfluenceSurface s = surface_ok(grillage(3, 9), kDeckMoment, node_grid(3, 9));
  // One unit wheel stepped by the grid intervals visits every node.
  const std::vector<wa::Wheel> wheel{{0, 0, 1.0}};
  // The deck is 16 by 6, so 8 and 2 steps move the wheel by 2 and 3 and stop on all 27 nodes.
  // Interpolation within a cell cannot exceed its corners, so the sweep's extremes are exactly the
  // largest and smallest stored ordinates.
  const wa::Extremes e = s.place_pattern_extreme(wheel, 8, 2);
  EXPECT_EQ(e.max, *std::ranges::max_element(s.values));
  EXPECT_EQ(e.min, *std::ranges::min_element(s.values));

  const std::vector<wa::Wheel> truck{{0, 0, 6}, {1.5, 0, 12}, {4.5, 2, 12}, {1.5, 2, 6}};
  const wa::Extremes once = s.place_pattern_extreme(truck, 60, 12);
  EXPECT_EQ(s.convoy_extreme(truck, 60, 12, false), once);
  // Running the truck in both directions adds positions to those of the single run, so the
  // extremes can widen but not shrink.
  const wa::Extremes both = s.convoy_extreme(truck, 60, 12, true);
  EXPECT_GE(both.max, once.max);
  EXPECT_LE(both.min, once.min);
  // A set symmetric in dx visits the same positions mirrored.
  const std::vector<wa::Wheel> axle{{-1, 0, 5}, {1, 0, 5}};
  EXPECT_EQ(s.convoy_extreme(axle, 40, 10, true), s.place_pattern_extreme(axle, 40, 10));
  // steps 0 counts as 1: the four corners of the sweep.
  EXPECT_EQ(s.place_pattern_extreme(wheel, 0, 0), s.place_pattern_extreme(wheel, 1, 1));
  EXPECT_EQ(s.place_pattern_extreme({}, 10, 10), (wa::Extremes{0, 0}));
  EXPECT_EQ(wa::InfluenceSurface{}.place_pattern_extreme(wheel, 10, 10), (wa::Extremes{0, 0}));
}

TEST(InfluenceSurface, GridRefusalsComeBeforeAnyAnalysis) {
  // The model carries a cable and the call passes load_comp 9, so every row has those two defects
  // besides its grid. The first three rows show that the grid is checked ahead of both, the last
  // that a good grid leads to the cable refusal before the one for load_comp.
  wm::Model cable = grillage(2, 3);
  cable.cable_elements.push_back({1, 1, 6, 10, 1e8, 0});
  const std::string prefix = "influence_surface: ";
  struct Row {
    const char* what;
    std::vector<Ids> grid;
    std::string expected;
  };
  const std::vector<Row> rows{
      {"no row", {}, prefix + "empty node grid"},
      {"empty first row", {{}, {1, 2}}, prefix + "empty node grid"},
      {"rows of 3 and 2", {{1, 2, 3}, {4, 5}}, prefix + "node grid must be rectangular"},
      {"a valid grid reaches the line's checks", {{1, 2, 3}, {4, 5, 6}}, kCableText},
  };
  for (const Row& row : rows) {
    auto s = wa::influence_surface(cable, kDeckMoment, row.grid, 9);
    ASSERT_FALSE(s) << row.what;
    EXPECT_EQ(wa::to_string(s.error()), row.expected) << row.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Determinism

TEST(Influence, ThreadCountChangesNoBit) {
  const wm::Model m = grillage(4, 40);
  const std::vector<Ids> grid = node_grid(4, 40);  // 160 load nodes: five sweep chunks
  const Effect effects[] = {kDeckMoment, {Effect::Reaction{41, 2}}, {Effect::Displacement{60, 2}}};
  const std::vector<wa::Axle> axles{{0, 3}, {1.2, 3}, {-4, 1.5}};
  const std::vector<wa::Wheel> wheels{{0, 0, 1}, {1.2, 0, 1}, {0, 2, 1}, {1.2, 2, 1}};
  struct Outcome {
    std::vector<std::vector<double>> values;
    std::vector<wa::Extremes> extremes;
  };
  // One run covers the solves, the line and pattern sweeps and the two-way surface sweep, so a
  // result that depended on the order in which threads finish would show up in the values or in
  // the extremes.
  auto run = [&] {
    Outcome o;
    for (const Effect& e : effects) {
      const wa::InfluenceSurface surface = surface_ok(m, e, grid);
      const wa::InfluenceLine line = line_ok(m, e, grid[1]);
      o.values.push_back(surface.values);
      o.values.push_back(line.values);
      o.extremes.push_back(line.moving_load_extreme(axles, 5000));
      o.extremes.push_back(tr::pattern_extreme(line, {axles, {{1, 5, 10}}}, 3000));
      o.extremes.push_back(surface.convoy_extreme(wheels, 300, 30, true));
    }
    return o;
  };
  Outcome one, all;
  // The first arena admits one thread, the second as many as TBB picks for the machine. The
  // outcomes are then compared for equality, so any sum or extreme search split over threads must
  // not depend on the split.
  tbb::task_arena(1).execute([&] { one = run(); });
  tbb::task_arena(tbb::task_arena::automatic).execute([&] { all = run(); });
  EXPECT_EQ(one.values, all.values);
  EXPECT_EQ(one.extremes, all.extremes);
}

TEST(Influence, ChunksPutEveryOrdinateInItsPlace) {
  // The width of a solve changes a column only in its last bits.
  const wm::Model m = grillage(4, 40);
  Ids nodes;
  for (const Ids& row : node_grid(4, 40)) nodes.insert(nodes.end(), row.begin(), row.end());
  for (const Effect& e : {kDeckMoment, Effect{Effect::Reaction{41, 2}}}) {
    // The reference solves all 160 cases in one block. Chunks of 7 leave a last chunk of 6 and
    // chunks of 64 one of 32, so an ordinate written at the wrong offset in a short chunk would be
    // caught.
    const auto reference = wa::unit_load_ordinates(m, e, nodes, 2, nodes.size());
    ASSERT_TRUE(reference);
    double scale = 0.0;
    // The tolerance is tied to the largest ordinate, because rounding errors follow the size of
    // the whole solution. Measured against its own value, an ordinate close to zero could fail
    // through rounding alone.
    for (const double v : *reference) scale = std::max(scale, std::abs(v));
    for (const std::size_t chunk : {1u, 7u, 64u, 0u}) {
      const auto chunked = wa::unit_load_ordinates(m, e, nodes, 2, chunk);
      ASSERT_TRUE(chunked);
      ASSERT_EQ(chunked->size(), reference->size());
      for (std::size_t k = 0; k < nodes.size(); ++k) {
        EXPECT_NEAR((*chunked)[k], (*reference)[k], 1e-12 * scale) << chunk << " " << k;
      }
    }
  }
}

}  // namespace
