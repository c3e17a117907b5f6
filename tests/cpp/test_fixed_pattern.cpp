// The factor of a fixed pattern: the mechanism probe of its first factorisation, and a state a
// driver marks as probed already (its pipeline judged the structure).
#include <vector>

#include <gtest/gtest.h>

#include "analysis/base/fixed_pattern.hpp"
#include "solver/csc_matrix.hpp"
#include "solver/solve_error.hpp"

namespace {

using welv_solver::SolveError;

// [[1, 1], [1, 1 + tiny]]: positive definite as rounding leaves it, its pivot along (1, -1) a
// few ulps of the diagonal: a mechanism that rounding lets factor.
welv_solver::CscMatrix nearly_a_mechanism(double tiny) {
  const std::vector<welv_solver::Triplet> t{{0, 0, 1.0}, {1, 0, 1.0}, {0, 1, 1.0},
                                            {1, 1, 1.0 + tiny}};
  auto k = welv_solver::csc_from_triplets(2, t);
  EXPECT_TRUE(k);
  return *k;
}

TEST(FixedPattern, TheFirstFactorisationIsProbedUnlessTheDriverProbedTheStructure) {
  const welv_solver::CscMatrix k = nearly_a_mechanism(0x1p-50);

  welv_analysis::PatternFactor fresh;
  const auto refused = welv_analysis::factorise(fresh, k);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SolveError::Kind::Mechanism);

  // A tangent of a structure already judged: factored and kept, its small pivot the driver's to
  // read, and refactored as such.
  welv_analysis::PatternFactor judged;
  judged.probed = true;
  ASSERT_TRUE(welv_analysis::factorise(judged, k));
  ASSERT_TRUE(judged.factor);
  EXPECT_EQ(judged.factor->inertia().negative, 0u);
  EXPECT_TRUE(welv_analysis::factorise(judged, nearly_a_mechanism(0x1p-40)));

  // A sound matrix passes the probe, once: later factorisations are not judged again.
  welv_analysis::PatternFactor sound;
  ASSERT_TRUE(welv_analysis::factorise(sound, nearly_a_mechanism(1.0)));
  EXPECT_TRUE(sound.probed);
  EXPECT_TRUE(welv_analysis::factorise(sound, k));
}

}  // namespace
