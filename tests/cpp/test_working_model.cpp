// The working model of a staged structure: kept bars and supports in model order, open hinges
// added to the end releases, and a clamp for every node no kept bar reaches (supported or not,
// cable-only nodes included, the cables themselves kept).
#include <vector>

#include <gtest/gtest.h>

#include "analysis/phasing/working_model.hpp"
#include "fixtures.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/canonical_text.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace {

using namespace asmtest;
using welv_analysis::phasing::active_working_model;
using welv_analysis::BarEnd;
using welv_analysis::phasing::HingeRecord;
using welv_analysis::phasing::IdSet;

// Nodes 1..5 on a line; bars 1 (1-2), 2 (2-3), 3 (3-4); node 5 touched by nothing; supports at
// nodes 1 and 4; a load case; a cable from node 4 to node 5.
Model staged_model() {
  Model m = base_model();
  for (Id id = 1; id <= 5; ++id) m.nodes.push_back({id, {10.0 * static_cast<double>(id), 0, 0}});
  m.bars = {bar(1, 1, 2), bar(2, 2, 3), bar(3, 3, 4)};
  m.bars[0].releases.ry_or = true;
  m.supports = {fixed(1), blocked(4, {false, true, true, false, false, false})};
  m.cable_elements = {{1, 4, 5, 10.5, 1e6, 0.0}};
  m.load_cases = {{{NodalForce{2, 0, 0, -1}}, "G", 1}};
  return m;
}

std::vector<Id> bar_ids(const Model& m) {
  std::vector<Id> ids;
  for (const Bar& b : m.bars) ids.push_back(b.id);
  return ids;
}

TEST(WorkingModel, AllActiveIsTheModelWithoutCasesPlusClampsOfUntouchedNodes) {
  const Model m = staged_model();
  const Model w = active_working_model(m, {1, 2, 3}, {1, 4}, {});
  Model expected = m.clone_without_cases();
  expected.supports.push_back(fixed(5));  // node 5: only the cable reaches it
  EXPECT_TRUE(w.load_cases.empty());
  EXPECT_EQ(canonical_text(w.nodes), canonical_text(expected.nodes));
  EXPECT_EQ(canonical_text(w.bars), canonical_text(expected.bars));
  EXPECT_EQ(canonical_text(w.supports), canonical_text(expected.supports));
  EXPECT_EQ(canonical_text(w.cable_elements), canonical_text(m.cable_elements));
  EXPECT_EQ(canonical_text(w.sections), canonical_text(m.sections));
  EXPECT_EQ(canonical_text(w.materials), canonical_text(m.materials));
  EXPECT_EQ(w.option, m.option);
}

TEST(WorkingModel, EmptySetsKeepNoBarAndClampEveryNodeInNodeOrder) {
  const Model w = active_working_model(staged_model(), {}, {}, {});
  EXPECT_TRUE(w.bars.empty());
  EXPECT_EQ(canonical_text(w.supports),
            canonical_text(std::vector<Support>{fixed(1), fixed(2), fixed(3), fixed(4), fixed(5)}));
  EXPECT_EQ(w.nodes.size(), 5u);
  EXPECT_EQ(w.cable_elements.size(), 1u);
}

TEST(WorkingModel, PartialSetsKeepModelOrderAndClampEveryNodeNoBarReaches) {
  // Bars given out of order are kept in model order. Node 4's support is active but no kept bar
  // reaches the node: it is clamped like node 1 (its bar and its support inactive) and node 5,
  // in node order, so that the support's free DOFs do not make a mechanism.
  const Model w = active_working_model(staged_model(), {2, 99}, {4}, {});
  EXPECT_EQ(bar_ids(w), (std::vector<Id>{2}));
  EXPECT_EQ(canonical_text(w.supports),
            canonical_text(std::vector<Support>{fixed(1), fixed(4), fixed(5)}));

  // An override replaces a kept support only; the anchors of coupled cables keep their own
  // support (node 4) or are clamped without one (node 5).
  const welv_analysis::phasing::SupportOverrides overrides = {
      {4, blocked(4, {true, true, true, false, false, false})}};
  const Model unreached = active_working_model(staged_model(), {2}, {4}, {}, &overrides);
  EXPECT_EQ(canonical_text(unreached.supports), canonical_text(w.supports));
  const Model reached = active_working_model(staged_model(), {2, 3}, {4}, {}, &overrides);
  EXPECT_EQ(canonical_text(reached.supports),
            canonical_text(std::vector<Support>{overrides.at(4), fixed(1), fixed(5)}));
  const IdSet anchors = {4, 5};
  const Model anchored = active_working_model(staged_model(), {2}, {4}, {}, nullptr, &anchors);
  const Support own = blocked(4, {false, true, true, false, false, false});
  EXPECT_EQ(canonical_text(anchored.supports),
            canonical_text(std::vector<Support>{own, fixed(1), fixed(5)}));
}

TEST(WorkingModel, OpenHingesOnlyAddReleasesToKeptBars) {
  const std::vector<HingeRecord> hinges = {
      {3, BarEnd::Extremity, false, true, false},  // only rz_ex
      {1, BarEnd::Origin, false, false, false},    // releases nothing: ry_or stays released
      {2, BarEnd::Origin, true, true, true},       // closed: changes nothing
      {3, BarEnd::Origin, true, false, false},     // bar 3 origin: ry_or
      {7, BarEnd::Origin, true, true, false},      // no such bar
  };
  const Model w = active_working_model(staged_model(), {1, 2, 3}, {1, 4}, hinges);
  const auto releases = [&](std::size_t k) { return canonical_text(w.bars[k].releases); };
  EXPECT_EQ(releases(0), "EndReleases { ry_or: true, rz_or: false, ry_ex: false, rz_ex: false }");
  EXPECT_EQ(releases(1), "EndReleases { ry_or: false, rz_or: false, ry_ex: false, rz_ex: false }");
  EXPECT_EQ(releases(2), "EndReleases { ry_or: true, rz_or: false, ry_ex: false, rz_ex: true }");

  // A hinge on an inactive bar is ignored.
  const std::vector<HingeRecord> on_inactive = {{2, BarEnd::Origin, true, true, false}};
  const Model without_2 = active_working_model(staged_model(), {1, 3}, {1, 4}, on_inactive);
  for (const Bar& b : without_2.bars) EXPECT_NE(b.id, 2);
  EXPECT_EQ(canonical_text(without_2.bars[1].releases),
            "EndReleases { ry_or: false, rz_or: false, ry_ex: false, rz_ex: false }");
}

}  // namespace
