// The model fingerprint: the stored values of the worked models, and which edits move it (every
// rendered character of the structure) and which do not (load cases).
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "analysis/base/fingerprint.hpp"
#include "model/canonical_text.hpp"
#include "model/loads.hpp"

namespace {

using namespace welv_model;
using welv_analysis::Fnv1a64;
using welv_analysis::model_fingerprint;

Props deck_props() {
  Props p;
  p.sx = 0.5, p.ix = 0.01, p.iy = 0.02, p.iz = 0.03;
  return p;
}

// Nodes 1 (0,0,0) and 2 (10,0,0), bar 1 between them, section "deck", material 1, node 1 clamped.
Model two_node_model() {
  Model m;
  m.nodes = {{1, {0, 0, 0}}, {2, {10, 0, 0}}};
  Bar bar;
  bar.id = 1, bar.n1 = 1, bar.n2 = 2, bar.section = 1, bar.material = 1;
  m.bars = {bar};
  m.sections = {{1, "deck", ConstantSection{deck_props()}}};
  m.materials = {{1, std::nullopt, 3e10, 0.2, 2500.0, 9.81, 1e-5}};
  m.supports = {{1, {true, true, true, true, true, true}, RigidSupport{}, std::nullopt}};
  return m;
}

// The two-node model plus node 3 (20,0,5) held in translation and cable 1 from node 2 to node 3.
Model worked_model() {
  Model m = two_node_model();
  m.nodes.push_back({3, {20, 0, 5}});
  m.supports.push_back({3, {true, true, true, false, false, false}, RigidSupport{}, std::nullopt});
  m.cable_elements = {{1, 2, 3, 11.0, 2e8, 0.1}};
  return m;
}

// The hash of the whole text of `m`, built at once.
std::uint64_t hash_of_whole_text(const Model& m) {
  std::string whole;
  for (const std::string& piece :
       {canonical_text(m.option), canonical_text(m.nodes), canonical_text(m.bars),
        canonical_text(m.sections), canonical_text(m.materials), canonical_text(m.supports),
        canonical_text(m.cable_elements)}) {
    whole += piece;
    whole += '\x1f';
  }
  Fnv1a64 h;
  h.add(whole);
  return h.hash;
}

TEST(ModelFingerprint, StoredValuesOfTheWorkedModels) {
  Model worked = worked_model();
  EXPECT_EQ(model_fingerprint(worked), 0xde5710ce9126c62aULL);
  worked.nodes[2].pos.z = 5.5;
  EXPECT_EQ(model_fingerprint(worked), 0x5647b4a6c645c8afULL);
  EXPECT_EQ(model_fingerprint(Model{}), 0xa8cee0fdb488ad49ULL);

  // The two-node model: its whole text, pieces and separators, is 742 bytes.
  const Model m = two_node_model();
  std::size_t bytes = 7;
  for (const std::string& piece :
       {canonical_text(m.option), canonical_text(m.nodes), canonical_text(m.bars),
        canonical_text(m.sections), canonical_text(m.materials), canonical_text(m.supports),
        canonical_text(m.cable_elements)}) {
    bytes += piece.size();
  }
  EXPECT_EQ(bytes, 742u);
  EXPECT_EQ(model_fingerprint(m), 0xb25896d8d5852618ULL);
  EXPECT_EQ(hash_of_whole_text(m), 0xb25896d8d5852618ULL);
}

TEST(ModelFingerprint, LongListsHashedAsTheyAreWrittenGiveTheHashOfTheWholeText) {
  // Nodes, bars and supports whose texts run to several chunks of the streamed hash.
  Model m = two_node_model();
  for (Id id = 3; id <= 3000; ++id) {
    m.nodes.push_back({id, {0.1 * static_cast<double>(id), 1e-5 * static_cast<double>(id), 0}});
    Bar bar = m.bars[0];
    bar.id = id, bar.n1 = id - 1, bar.n2 = id;
    bar.ecc_ex = Vec3{0, 0, 0.25};
    m.bars.push_back(bar);
    m.supports.push_back({id, {false, true, true, false, false, false}, RigidSupport{}, 0.5});
  }
  EXPECT_GT(canonical_text(m.bars).size(), 4 * 64 * 1024u);
  EXPECT_EQ(model_fingerprint(m), hash_of_whole_text(m));
}

TEST(ModelFingerprint, EditsOfTheStructureMoveItAndLoadCasesDoNot) {
  struct Row {
    const char* what;
    std::function<void(Model&)> edit;
    bool changes;
  };
  const Row rows[] = {
      {"add a load case",
       [](Model& m) { m.load_cases.push_back({{NodalForce{2, 0, 0, -1}}, "Q", 1}); }, false},
      {"edit a load of a case",
       [](Model& m) {
         m.load_cases.push_back({{NodalForce{2, 0, 0, -1}}, "Q", 1});
         std::get<NodalForce>(m.load_cases[0].loads[0]).fz = -2;
       },
       false},
      {"rename a section", [](Model& m) { m.sections[0].name = "deck2"; }, true},
      {"move a coordinate by one unit in the last place",
       [](Model& m) { m.nodes[1].pos.x = std::nextafter(10.0, 11.0); }, true},
      {"swap two nodes", [](Model& m) { std::swap(m.nodes[0], m.nodes[1]); }, true},
      {"change the option", [](Model& m) { m.option = AnalysisOption::Plane; }, true},
      {"change a cable's l0", [](Model& m) { m.cable_elements[0].l0 = 11.5; }, true},
      {"turn a support into a spring", [](Model& m) { m.supports[1].kind = ElasticDiagSupport{}; },
       true},
      {"release a bar end", [](Model& m) { m.bars[0].releases.rz_ex = true; }, true},
  };
  const std::uint64_t base = model_fingerprint(worked_model());
  for (const Row& row : rows) {
    Model m = worked_model();
    row.edit(m);
    EXPECT_EQ(model_fingerprint(m) != base, row.changes) << row.what;
  }
}

}  // namespace
