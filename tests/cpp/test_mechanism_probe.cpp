// The probe of a factor: what it refuses and with which text, that it measures the same in any
// units, and the residual in twice the precision it and the refinement rely on.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/base/mechanism.hpp"
#include "solver/cholesky.hpp"
#include "solver/compensated_residual.hpp"
#include "solver/csc_matrix.hpp"
#include "solver/solve_error.hpp"

namespace wa = welv_analysis;
namespace ws = welv_solver;

namespace {

ws::CscMatrix matrix(std::size_t n, const std::vector<ws::Triplet>& t) {
  auto m = ws::csc_from_triplets(n, t);
  if (!m) throw std::runtime_error(m.error());
  return std::move(*m);
}

// A chain of n points tied by unit springs, the first tied to a fixed point, each also held by a
// spring of `ground`: a small stand-in for a line of bars, its rows and columns scaled by
// `scale` (the units of each DOF).
ws::CscMatrix chain(std::size_t n, double ground, const std::vector<double>& scale) {
  std::vector<ws::Triplet> t;
  const auto add = [&](std::size_t i, std::size_t j, double v) {
    t.push_back({i, j, v * scale[i] * scale[j]});
  };
  for (std::size_t i = 0; i < n; ++i) {
    add(i, i, (i + 1 < n ? 2.0 : 1.0) + ground);
    if (i + 1 < n) {
      add(i, i + 1, -1.0);
      add(i + 1, i, -1.0);
    }
  }
  return matrix(n, t);
}

std::string text_of(const std::expected<void, ws::SolveError>& r) {
  return r ? std::string("(answered)") : ws::to_string(r.error());
}

}  // namespace

TEST(MechanismProbe, RefusalsByWhatTheProbeMeasured) {
  struct Row {
    const char* what;
    double share;
    double accuracy;
    double contraction;
    bool springs;
    const char* expected;
  };
  const char* mechanism =
      "near-singular system (a load on every free DOF meets a stiffness of 1.00e-17 of the "
      "diagonal stiffness it moves, below 1e-13: a mechanism that rounding lets factor; support "
      "or connect the DOF it moves most); the model is under-restrained (a near-mechanism) and "
      "the solution is unreliable";
  const Row rows[] = {
      {"a structure", 1e-8, 1e-15, 0.0, false, "(answered)"},
      {"a structure held by springs", 1e-8, 1e-9, 0.0, true, "(answered)"},
      {"a wide spread that converges", 3e-15, 4e-14, 1e-13, false, "(answered)"},
      {"a wide spread that converges slowly", 1e-14, 3e-2, 3e-2, false, "(answered)"},
      {"a mechanism", 1e-17, 1.0, 1.0, false, mechanism},
      {"a mechanism whose first correction is small", 1e-17, 1e-5, 1.0, false, mechanism},
      {"a mechanism whose correction converges", 1e-17, 1e-3, 1e-3, false, mechanism},
      {"held by a spring far softer than the beam", 1.5e-14, 2e-3, 2e-3, true,
       "near-singular system (a load on every free DOF meets a stiffness of 1.50e-14 of the "
       "diagonal stiffness it moves, below 1e-13, held only by elastic supports far softer than "
       "the structure; support the DOF it moves most or give its springs a realistic "
       "stiffness); the model is under-restrained (a near-mechanism) and the solution is "
       "unreliable"},
      {"singular with a structure's share", 2e-14, 0.2, 0.9, false,
       "stiffness beyond double precision (a load on every free DOF meets a stiffness of 2.00e-14 "
       "of the diagonal stiffness it moves, below 1e-13: the structure's stiffnesses span about "
       "14 orders of magnitude, and a solve of it does not settle under refinement; mesh "
       "slender members with fewer, longer elements, give a rigid end offset instead of a very "
       "stiff bar, and give springs a realistic stiffness)"},
  };
  for (const Row& row : rows) {
    wa::FactorProbe p;
    p.share = row.share;
    p.accuracy = row.accuracy;
    p.contraction = row.contraction;
    p.equation = 7;
    const auto r = wa::refusal_of(p, row.springs);
    EXPECT_EQ(text_of(r), row.expected) << row.what;
    if (!r) {
      EXPECT_EQ(r.error().equation, 7u) << row.what;
    }
  }
}

TEST(MechanismProbe, MeasuresAlikeInAnyUnits) {
  // The same chain with its DOFs counted in units a thousand times apart: the share and the
  // accuracy of the probe do not move beyond rounding.
  const std::size_t n = 40;
  std::vector<double> unit(n, 1.0);
  std::vector<double> mixed(n);
  for (std::size_t i = 0; i < n; ++i) mixed[i] = i % 2 ? 1e3 : 1e-3;
  const ws::SparseCholesky cholesky;
  std::vector<wa::FactorProbe> probes;
  for (const auto& scale : {unit, mixed}) {
    const ws::CscMatrix k = chain(n, 1e-4, scale);
    auto f = cholesky.factor(k);
    ASSERT_TRUE(f);
    probes.push_back(wa::probe_factor(*f, k));
  }
  EXPECT_NEAR(probes[1].share, probes[0].share, 1e-12 * probes[0].share);
  EXPECT_EQ(probes[1].equation, probes[0].equation);
  EXPECT_LT(probes[0].accuracy, 1e-12);
  EXPECT_LT(probes[1].accuracy, 1e-12);
}

TEST(MechanismProbe, AHeldChainIsAnsweredAndItsAccuracyRecorded) {
  const ws::SparseCholesky cholesky;
  // Held by stiff springs, the chain's share is far above what a plain solve needs measuring
  // for: its accuracy is reported as 0.
  const ws::CscMatrix stiff = chain(30, 1e-2, std::vector<double>(30, 1.0));
  auto g = cholesky.factor(stiff);
  ASSERT_TRUE(g);
  EXPECT_TRUE(wa::refuse_mechanism(*g, stiff));
  EXPECT_EQ(g->probed_accuracy, 0.0);
  // A long chain held by weak springs alone: its share is below 1e-4, and the accuracy of a
  // plain solve is measured, a few roundings of it.
  const ws::CscMatrix weak = chain(4000, 1e-9, std::vector<double>(4000, 1.0));
  auto h = cholesky.factor(weak);
  ASSERT_TRUE(h);
  EXPECT_LT(wa::probe_factor(*h, weak).share, wa::kShareOfAPlainSolve);
  EXPECT_TRUE(wa::refuse_mechanism(*h, weak));
  EXPECT_GT(h->probed_accuracy, 0.0);
  EXPECT_LT(h->probed_accuracy, 1e-9);
}

TEST(CompensatedResidual, ExactWhereWorkingPrecisionCancels) {
  // [[1e16, 1], [1, 1]] x with x = (1, 1): the products cancel against f to a residual of
  // exactly 1 in the first row, which doubles summed in order lose (1e16 + 1 rounds to 1e16).
  const ws::CscMatrix a = matrix(2, {{0, 0, 1e16}, {1, 0, 1.0}, {0, 1, 1.0}, {1, 1, 1.0}});
  const std::vector<double> x{1.0, 1.0};
  const std::vector<double> f{1e16, 3.0};
  std::vector<double> r(2);
  ws::compensated_residual(a, x, f, r);
  EXPECT_EQ(r[0], -1.0);
  EXPECT_EQ(r[1], 1.0);
  // The lower triangle alone gives the same bits.
  const ws::CscMatrix lower = matrix(2, {{0, 0, 1e16}, {1, 0, 1.0}, {1, 1, 1.0}});
  std::vector<double> r_lower(2);
  ws::compensated_residual(lower, x, f, r_lower);
  EXPECT_EQ(r_lower, r);
}
