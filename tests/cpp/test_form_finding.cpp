// The Jacobi SVD and the rank-tested pseudo-inverse step of form finding.
#include <cmath>
#include <limits>

#include "analysis/form_finding/form_finding_error.hpp"
#include "analysis/form_finding/initial_state.hpp"
#include "analysis/form_finding/jacobi_svd.hpp"
#include "fixtures.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/support.hpp"
#include "solver/symbolic.hpp"

namespace {

using namespace welv_analysis::form_finding;
using Columns = std::vector<std::vector<double>>;

Columns square(std::size_t n) { return Columns(n, std::vector<double>(n, 0.0)); }

TEST(JacobiSvd, SingularValuesUnsortedInColumnOrder) {
  Columns a{{3.0, 4.0}, {4.0, 3.0}};
  Columns v = square(2);
  const auto s = jacobi_svd(a, v);
  ASSERT_TRUE(s);
  // The rotation keeps column order: the larger value where the rotation leaves it.
  std::vector<double> sorted = *s;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NEAR(sorted[0], 1.0, 1e-12);
  EXPECT_NEAR(sorted[1], 7.0, 1e-12);
  // A·V = U·Σ: column k of the original times V_k equals the rotated column k.
  const Columns orig{{3.0, 4.0}, {4.0, 3.0}};
  for (std::size_t k = 0; k < 2; ++k) {
    for (std::size_t i = 0; i < 2; ++i) {
      const double av = orig[0][i] * v[k][0] + orig[1][i] * v[k][1];
      EXPECT_NEAR(av, a[k][i], 1e-12);
    }
  }
}

TEST(JacobiSvd, OrthogonalColumnsAreLeftAlone) {
  Columns a{{3.0, 0.0}, {0.0, 4.0}};
  Columns v{{9.0, 9.0}, {9.0, 9.0}};  // overwritten
  const auto s = jacobi_svd(a, v);
  ASSERT_TRUE(s);
  EXPECT_NEAR((*s)[0], 3.0, 1e-12);
  EXPECT_NEAR((*s)[1], 4.0, 1e-12);
  EXPECT_EQ(v, (Columns{{1.0, 0.0}, {0.0, 1.0}}));
  EXPECT_EQ(a, (Columns{{3.0, 0.0}, {0.0, 4.0}}));
}

TEST(JacobiSvd, EmptySingleAndZeroColumns) {
  Columns none;
  Columns v0;
  EXPECT_EQ(jacobi_svd(none, v0).value(), std::vector<double>{});
  Columns one{{3.0, 4.0, 12.0}};
  Columns v1 = square(1);
  EXPECT_EQ(jacobi_svd(one, v1).value(), std::vector<double>{13.0});
  Columns zero{{0.0, 0.0}, {1.0, 2.0}};
  Columns v2 = square(2);
  const auto s = jacobi_svd(zero, v2);
  EXPECT_EQ((*s)[0], 0.0);
  EXPECT_NEAR((*s)[1], std::sqrt(5.0), 1e-15);
}

TEST(JacobiSvd, NanFailsAtTheSweepLimit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Columns a{{1.0, nan}, {1.0, 2.0}};
  Columns v = square(2);
  const auto s = jacobi_svd(a, v);
  // A NaN γ fails the skip test, so every sweep rotates.
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), 60u);
}

TEST(SvdSolve, PseudoInverseStepAndRankTest) {
  // Square: the exact inverse.
  const auto step = svd_solve(Columns{{2.0, 0.0}, {1.0, 1.0}}, std::vector<double>{3.0, 1.0},
                              1e-10);
  ASSERT_TRUE(step);
  EXPECT_NEAR(step->first[0], 1.0, 1e-12);
  EXPECT_NEAR(step->first[1], 1.0, 1e-12);
  // Over-determined: the least-squares solution of x = 1, x = 3.
  const auto ls = svd_solve(Columns{{1.0, 1.0}}, std::vector<double>{1.0, 3.0}, 1e-10);
  EXPECT_NEAR(ls->first[0], 2.0, 1e-12);
  EXPECT_EQ(ls->second, 1.0);
  // Every σ zero (0/0), a dependent pair, an infinite σ: rank-deficient, never a step.
  const double inf = std::numeric_limits<double>::infinity();
  for (const Columns& j : {Columns{{0.0}}, Columns{{1.0, 2.0}, {2.0, 4.0}},
                           Columns{{inf, 0.0}, {0.0, 0.0}}}) {
    const auto r = svd_solve(j, std::vector<double>(j[0].size(), 1.0), 1e-10);
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<FormFindingError::RankDeficient>(r.error().kind));
  }
}

TEST(FormFindingError, TextsOfTheCarriedValues) {
  using E = FormFindingError;
  EXPECT_EQ(to_string(E{E::InitOutOfRange{-1.0, 0}}),
            "initial value -1 at unknown index 0 out of range (cable L0 must be finite and > 0; "
            "bar delta finite)");
  EXPECT_EQ(to_string(E{E::InitOutOfRange{1e-20, 3}}).substr(0, 40),
            "initial value 1e-20 at unknown index 3 o");
  EXPECT_EQ(to_string(E{E::RankDeficient{0.0, 1e-10}}).substr(0, 80),
            "deviation Jacobian is rank-deficient (sigma_min/sigma_max = 0.000e0 < 1.0e-10): ");
  EXPECT_EQ(to_string(E{E::NotConverged{3, 0.5, 1e-7, {1.0, 0.5}}}),
            "form finding: no convergence after 3 iterations (max deviation 5.000e-1 > tol "
            "1.000e-7; trace attached)");
  EXPECT_EQ(to_string(E{E::SvdNotConverged{60}}), "Jacobi SVD did not converge in 60 sweeps");
}

// Two weightless cables hang node 2 between the fixed nodes 1 and 3, 1000 down at node 2; their
// lengths are found so that node 2 ends at (50, -12). Every cold cable-statics solve and every
// Gauss-Newton tangent refactors on the one symbolic analysis of the run.
TEST(InitialState, OneAnalysisOfTheCoupledPatternPerRun) {
  using namespace welv_model;
  Model m;
  m.nodes = {{1, {0, 0, 0}}, {2, {50, 0, -10}}, {3, {100, 0, 0}}};
  m.supports = {asmtest::fixed(1), asmtest::blocked(2, {false, true, false, true, true, true}),
                asmtest::fixed(3)};
  m.cable_elements = {{1, 1, 2, 50.5, 1e5, 0.0}, {2, 2, 3, 50.5, 1e5, 0.0}};
  m.load_cases = {asmtest::nodal_case(1, NodalForce{2, 0, 0, -1000})};
  using Kind = FormFindingUnknown::Kind;
  const std::vector<FormFindingUnknown> unknowns = {{Kind::Cable, 1}, {Kind::Cable, 2}};
  const std::vector<FormFindingTarget> targets = {{2, 0, 50.0}, {2, 2, -12.0}};
  const std::vector<double> init = {50.5, 50.5};
  FormFindingOptions options;
  options.inner = {{100, 1e-13, 200, 1e-13}, 60, 1e-12, 1, 40, {}};
  const std::uint64_t before = welv_solver::symbolic_analyses_made();
  const InitialStateSolution r =
      asmtest::must(solve_initial_state(asmtest::resolved(m), unknowns, targets, init, options));
  const std::uint64_t analyses = welv_solver::symbolic_analyses_made() - before;
  EXPECT_NEAR(r.values[0], 50.34128190882819, 5e-8);
  EXPECT_NEAR(r.values[1], 50.34128190882819, 5e-8);
  ASSERT_GE(r.iterations, 2u);
  ASSERT_GE(r.equilibrium_solves, 3u);
  EXPECT_EQ(analyses, 1u);
}

}  // namespace
