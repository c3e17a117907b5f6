// Chains and variant trees of timelines: each equals the plain run of the concatenated
// timeline, whatever the number of worker threads.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/phasing/drivers.hpp"
#include "common/parallel.hpp"
#include "fixtures.hpp"
#include "io/snapshot_json.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/support.hpp"

namespace {

using namespace asmtest;
using namespace welv_analysis::phasing;
using welv_analysis::AnalysisError;

constexpr double kL = 10.0;

// Nodes 1..4 along X, bars 1..3, every node fixed.
Model line() {
  Model m = base_model();
  m.materials[0].e = 2.1e11;
  m.nodes = {{1, {0, 0, 0}}, {2, {kL, 0, 0}}, {3, {2 * kL, 0, 0}}, {4, {3 * kL, 0, 0}}};
  m.bars = {bar(1, 1, 2), bar(2, 2, 3), bar(3, 3, 4)};
  // The supports are only declared here. A support takes part once a step activates it, so bar 1
  // with support 1 stands as a cantilever even though node 2 also has a support in the model.
  m.supports = {fixed(1), fixed(2), fixed(3), fixed(4)};
  return m;
}

welv_model::creep::TimeDependentConcrete concrete() {
  welv_model::creep::TimeDependentConcrete c;
  c.fck = 30.0;
  return c;
}

// Builds one construction stage. The load comes before the date, so it is already in place when
// time advances to `date`. The ETAT and the SAUVER share the label, and the SAUVER comes last so
// that its image includes the recorded etat.
std::vector<PhaseEvent> step(Id b, std::vector<Id> supports, double wz, double date,
                             std::string label) {
  return {{PhaseEvent::Activate{{b}, std::move(supports)}},
          {PhaseEvent::Charg{{BarUniform{LoadFrame::Global, b, 0, 0, wz}}}},
          {PhaseEvent::Date{date}},
          {PhaseEvent::Etat{label}},
          {PhaseEvent::Sauver{label}}};
}

// Takes `a` by value because it is extended in place; the caller's prefix must stay unchanged for
// the next branch.
std::vector<PhaseEvent> concat(std::vector<PhaseEvent> a, const std::vector<PhaseEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The whole result as text: the final state and every etat, through the image of each SAUVER.
std::string text_of(const PhasageResult& r) {
  std::string out;
  for (const auto& [label, image] : r.snapshots) {
    out += welv_io::snapshot_to_json(image, {"g", label}).value_or("unwritable");
  }
  // std::to_string writes six decimals, so this part compares displacements to that resolution.
  // The comma keeps neighbouring numbers from merging.
  for (const double v : r.final_state.u_full.values()) out += std::to_string(v) + ",";
  return out;
}

TEST(PhasingDrivers, VariantsEqualPlainRunsWithOneAndAllThreads) {
  const Model bare = line();
  const ValidatedModel m = resolved(bare);
  const auto law = concrete();
  const auto prefix = step(1, {1}, -1e4, 60.0, "p");
  // The three branches leave the shared prefix in different ways: b1 extends the cantilever, b2
  // adds a bar held at node 4 and detached from bar 1, b3 adds bar 2 together with support 3.
  // Their dates all lie after the prefix's 60.
  const std::vector<std::vector<PhaseEvent>> branches = {
      step(2, {}, -2e4, 365.0, "b1"), step(3, {4}, -5e3, 1000.0, "b2"),
      step(2, {3}, -3e4, 90.0, "b3")};
  std::vector<std::string> plain;
  for (const auto& b : branches) {
    plain.push_back(text_of(must(
        solve_phasage_with_kernel(m, law, CreepKernel{}, concat(prefix, b), 28.0))));
  }
  for (const bool parallel : {false, true}) {
    auto out = welv_common::run_with_workers(
        parallel, [&] { return solve_phasage_variants(m, law, prefix, branches, 28.0); });
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), branches.size());
    // Results must come back in branch order, whichever worker finishes first, since entry i is
    // compared with plain run i.
    for (std::size_t i = 0; i < branches.size(); ++i) EXPECT_EQ(text_of((*out)[i]), plain[i]);
  }
  // A chain needs dates that keep rising across its stages: 60, 365, 1000 here. The third branch,
  // dated 90, could not follow the first.
  const std::vector<std::vector<PhaseEvent>> stages = {prefix, branches[0], branches[1]};
  EXPECT_EQ(text_of(must(chain_phasage(m, law, stages, 28.0))),
            text_of(must(solve_phasage_with_kernel(
                m, law, CreepKernel{}, concat(concat(prefix, branches[0]), branches[1]), 28.0))));
}

TEST(PhasingDrivers, LowestFailingBranchDecides) {
  const Model bare = line();
  const ValidatedModel m = resolved(bare);
  const auto law = concrete();
  const auto prefix = step(1, {1}, -1e4, 60.0, "p");
  // Branches 1 and 3 both step back from the prefix's date 60, to 40 and to 30. The reported error
  // must be that of branch 1, also with several workers, where branch 3 may fail sooner.
  const std::vector<std::vector<PhaseEvent>> branches = {
      step(2, {}, -2e4, 365.0, "b1"), {{PhaseEvent::Date{40.0}}}, step(3, {4}, -5e3, 90.0, "b"),
      {{PhaseEvent::Date{30.0}}}};
  for (const bool parallel : {false, true}) {
    auto out = welv_common::run_with_workers(
        parallel, [&] { return solve_phasage_variants(m, law, prefix, branches, 28.0); });
    ASSERT_FALSE(out.has_value());
    EXPECT_NE(to_string(out.error()).find("date 40 goes backward"), std::string::npos)
        << to_string(out.error());
  }
}

}  // namespace
