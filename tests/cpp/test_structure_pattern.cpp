// The structure's fixed patterns: the element pattern holds every entry of the linear stiffness
// with the same sums, its activity mask switches bars and spring supports off on it, and each
// pattern's symbolic analysis is made once per structure, however many threads ask, and serves
// the linear pipeline and the drivers on it.
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "fixtures.hpp"

#include "analysis/static/static_pipeline.hpp"
#include "analysis/static/uplift.hpp"
#include "assembly/pattern.hpp"
#include "assembly/structure.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/support.hpp"
#include "solver/symbolic.hpp"

using namespace welv_model;
using asmtest::must;

namespace {

// A skew 3-D frame: two columns, a beam and a brace, a fixed base, a pinned base in a support
// frame turned about Z, and two spring supports (diagonal, one component zero; full 6x6).
Model skew_frame() {
  Model m = asmtest::base_model();
  m.nodes = {{1, {0, 0, 0}}, {2, {0.3, 0.2, 4}}, {3, {5, 0.5, 4.2}}, {4, {5.2, 0, 0}},
             {5, {2.5, 3, 4.1}}};
  m.bars = {asmtest::bar(1, 1, 2), asmtest::bar(2, 2, 3), asmtest::bar(3, 3, 4),
            asmtest::bar(4, 1, 3), asmtest::bar(5, 2, 5), asmtest::bar(6, 5, 3)};
  asmtest::support(m, 1, {true, true, true, true, true, true});
  asmtest::support(m, 4, {true, true, true, false, false, false}, RigidSupport{}, 0.4);
  asmtest::support(m, 5, {}, ElasticDiagSupport{{1e6, 0.0, 2e6, std::nullopt, 5e5, std::nullopt}});
  ElasticFullSupport full;
  for (std::size_t t = 0; t < full.k.size(); ++t) full.k[t] = t % 3 == 0 ? 1e5 + t : 0.0;
  asmtest::support(m, 2, {}, full);
  return m;
}

// The value at (row, col) of a compressed-column matrix, 0 where nothing is stored.
double at(const welv_solver::CscMatrix& k, std::uint64_t row, std::uint64_t col) {
  for (std::uint64_t p = k.col_ptr[col]; p < k.col_ptr[col + 1]; ++p) {
    if (k.row_idx[p] == row) return k.values[p];
  }
  return 0.0;
}

// Every position of `b` and of `a`: equal values (bits), absent entries of either reading 0.
void expect_same_matrix(const welv_solver::CscMatrix& a, const welv_solver::CscMatrix& b) {
  ASSERT_EQ(a.ncols, b.ncols);
  for (std::uint64_t j = 0; j < b.ncols; ++j) {
    for (std::uint64_t p = b.col_ptr[j]; p < b.col_ptr[j + 1]; ++p) {
      EXPECT_EQ(at(a, b.row_idx[p], j), b.values[p]) << b.row_idx[p] << ", " << j;
    }
    for (std::uint64_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) {
      EXPECT_EQ(a.values[p], at(b, a.row_idx[p], j)) << a.row_idx[p] << ", " << j;
    }
  }
}

TEST(ElementPattern, HoldsTheLinearStiffnessAndSwitchesBarsOff) {
  const Model m = skew_frame();
  const welv_model::ValidatedModel v = asmtest::resolved(m);
  const welv_assembly::Structure s = must(welv_assembly::build_structure(v));
  const welv_assembly::ElementPattern& pattern = *must(welv_assembly::element_pattern(s));
  const auto k_global = [&](std::size_t i) -> const welv_elements::Mat12& {
    return s.bars[i].k_global;
  };
  // All bars: the linear stiffness, every one of its entries a sum in the same order.
  welv_solver::CscMatrix k = pattern.map.pattern;
  welv_assembly::write_element_values(pattern, k_global, s.springs, {}, k);
  const welv_solver::CscMatrix linear = must(welv_assembly::linear_stiffness(s));
  EXPECT_GE(k.values.size(), linear.values.size());
  expect_same_matrix(k, linear);

  // Bars 2 and 4 off, then also the diagonal spring support (the third support): the stiffness
  // of the others, on the same pattern.
  const std::vector<unsigned char> bars = {1, 0, 1, 0, 1, 1};
  welv_assembly::write_element_values(pattern, k_global, s.springs, {bars, {}}, k);
  std::vector<welv_assembly::BarKinematics> rest;
  for (std::size_t i = 0; i < s.bars.size(); ++i) {
    if (bars[i]) rest.push_back(s.bars[i]);
  }
  expect_same_matrix(k, must(welv_assembly::assemble_stiffness(rest, s.dofs, s.springs)));
  const std::vector<unsigned char> supports = {1, 1, 0, 1};
  welv_assembly::write_element_values(pattern, k_global, s.springs, {bars, supports}, k);
  std::vector<welv_assembly::SpringTerm> springs;
  for (const welv_assembly::SpringTerm& t : s.springs) {
    if (t.support != 2) springs.push_back(t);
  }
  ASSERT_LT(springs.size(), s.springs.size());
  expect_same_matrix(k, must(welv_assembly::assemble_stiffness(rest, s.dofs, springs)));
}

// One analysis per pattern and structure: asked from many threads at once, from copies of the
// structure, and by the pipeline's factorisation.
TEST(StructurePatterns, EachAnalysisIsMadeOnceAndShared) {
  const Model m = skew_frame();
  const welv_model::ValidatedModel v = asmtest::resolved(m);
  const welv_assembly::Structure s = must(welv_assembly::build_structure(v));
  const welv_assembly::Structure copy = s;
  const std::uint64_t before = welv_solver::symbolic_analyses_made();
  std::vector<const void*> seen(16, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      const welv_assembly::Structure& mine = t % 2 ? s : copy;
      seen[t] = must(welv_assembly::element_analysis(mine)).data.get();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(welv_solver::symbolic_analyses_made() - before, 1u);
  for (const void* p : seen) EXPECT_EQ(p, seen[0]);

  // The linear pipeline factors on its structure's analysis of the assembled pattern.
  const std::uint64_t before_pipeline = welv_solver::symbolic_analyses_made();
  const welv_analysis::StaticPipeline p =
      must(welv_analysis::StaticPipeline::build_prevalidated(asmtest::resolved(m)));
  EXPECT_EQ(welv_solver::symbolic_analyses_made() - before_pipeline, 1u);
  const auto analysis = must(welv_assembly::linear_analysis(p.structure, p.k_free));
  EXPECT_EQ(analysis.data, p.factor.symbolic.data);
  EXPECT_EQ(p.factor.path, welv_solver::NumericPath::PositiveDefinite);
  EXPECT_EQ(welv_solver::symbolic_analyses_made() - before_pipeline, 1u);
}

// Uplift switches its held supports on and off on one pattern: every pass of every case
// factors on the structure's one analysis.
TEST(StructurePatterns, UpliftPassesShareOneAnalysis) {
  Model m = asmtest::frame_line(4, 8.0, {1, 0, 0});
  m.supports = {asmtest::fixed(1)};
  for (Id node : {2, 3, 4, 5}) {
    asmtest::support(m, node, {false, false, true, false, false, false},
                     UnilateralSupport{{std::nullopt, std::nullopt, 1.0, std::nullopt,
                                        std::nullopt, std::nullopt}});
  }
  // Down at the tip, up in the middle: some supports lift off, the passes differ.
  m.load_cases.push_back(asmtest::nodal_case(1, {.node = 5, .fz = -1e4}));
  m.load_cases.push_back(asmtest::nodal_case(2, {.node = 3, .fz = 3e4}));
  const std::uint64_t before = welv_solver::symbolic_analyses_made();
  const welv_analysis::UpliftResults r =
      must(welv_analysis::solve_static_uplift_plastic_capped(asmtest::resolved(m), {}));
  EXPECT_EQ(welv_solver::symbolic_analyses_made() - before, 1u);
  EXPECT_EQ(r.results.cases.size(), 2u);
}

}  // namespace
