// The dense eigen kit, the modal combination rules, the mode selections, and the refusals of the
// analyses about a saved tangent, in their order.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "fixtures.hpp"

#include "analysis/dynamics/modal.hpp"
#include "analysis/dynamics/modal_pencil.hpp"
#include "analysis/dynamics/spectrum.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "analysis/tangent/tangent_state.hpp"
#include "common/interrupt.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/support.hpp"

namespace {

using namespace asmtest;
using namespace welv_analysis::dynamics;
using welv_analysis::AnalysisError;
using welv_analysis::tangent::TangentState;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Eigen::MatrixXd diag(std::vector<double> d) {
  Eigen::MatrixXd m = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(d.size()),
                                            static_cast<Eigen::Index>(d.size()));
  for (std::size_t i = 0; i < d.size(); ++i) {
    const auto k = static_cast<Eigen::Index>(i);
    m(k, k) = d[i];
  }
  return m;
}

TEST(DenseKit, EmptyPencilGivesEmptyResultsNotNothing) {
  const Eigen::MatrixXd z(0, 0);
  const auto pairs = generalized_eigen_sym(z, z);
  ASSERT_TRUE(pairs);
  EXPECT_TRUE(pairs->values.empty());
  const auto values = generalized_eigenvalues_sym(z, z);
  ASSERT_TRUE(values);
  EXPECT_TRUE(values->empty());
}

TEST(DenseKit, DiagonalPencilSortsAndNormalisesToTheMass) {
  // K = diag(8, -3, 2), M = diag(2, 1, 4): lambda = -3, 0.5, 4, phi along the axes, 1/sqrt(m).
  const auto pairs = generalized_eigen_sym(diag({8, -3, 2}), diag({2, 1, 4}));
  ASSERT_TRUE(pairs);
  const std::vector<double> want = {-3.0, 0.5, 4.0};
  const std::vector<std::size_t> axis = {1, 2, 0};
  const std::vector<double> scale = {1.0, 0.5, 1.0 / std::sqrt(2.0)};
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_NEAR(pairs->values[j], want[j], 1e-14);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(std::abs(pairs->vectors[j][i]), i == axis[j] ? scale[j] : 0.0, 1e-14);
    }
  }
}

TEST(DenseKit, ModesAreMassOrthonormalOnAFullPencil) {
  Eigen::MatrixXd k(3, 3), m(3, 3);
  k << 4, -2, 0, -2, 4, -2, 0, -2, 2;
  m << 2, 0.5, 0, 0.5, 2, 0.5, 0, 0.5, 1;
  const auto pairs = generalized_eigen_sym(k, m);
  ASSERT_TRUE(pairs);
  for (std::size_t i = 0; i < 3; ++i) {
    const Eigen::Map<const Eigen::VectorXd> pi(pairs->vectors[i].data(), 3);
    EXPECT_NEAR((k * pi - pairs->values[i] * m * pi).norm(), 0.0, 1e-12);
    for (std::size_t j = 0; j < 3; ++j) {
      const Eigen::Map<const Eigen::VectorXd> pj(pairs->vectors[j].data(), 3);
      EXPECT_NEAR(pi.dot(m * pj), i == j ? 1.0 : 0.0, 1e-12);
    }
  }
  const auto l = cholesky_lower(m);
  ASSERT_TRUE(l);
  const std::vector<double> x = {1.0, -2.0, 3.0};
  const std::vector<double> back = chol_solve(*l, matvec(m, x));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(back[i], x[i], 1e-13);
}

TEST(DenseKit, APivotThatIsNotStrictlyPositiveRefusesTheMass) {
  // Zero, negative zero, negative and NaN pivots: no factor, no modes.
  for (const double bad : {0.0, -0.0, -1.0, kNaN}) {
    SCOPED_TRACE(bad);
    const Eigen::MatrixXd m = diag({1.0, bad, 2.0});
    EXPECT_FALSE(cholesky_lower(m));
    EXPECT_FALSE(generalized_eigen_sym(diag({1, 1, 1}), m));
    EXPECT_FALSE(generalized_eigenvalues_sym(diag({1, 1, 1}), m));
  }
}

// A pencil of order n with known eigenvalues 1, 1, 1, 2, 2, 2, ... (triples), built as
// K = L Q diag(lambda) Q^T L^T on M = L L^T, with a repeated eigenvalue in every triple.
struct KnownPencil {
  Eigen::MatrixXd k, m;
  std::vector<double> lambda;
};

KnownPencil known_pencil(Eigen::Index n) {
  std::srand(7);
  const Eigen::MatrixXd a = Eigen::MatrixXd::Random(n, n);
  KnownPencil p;
  p.m = a * a.transpose() / static_cast<double>(n) + Eigen::MatrixXd::Identity(n, n);
  const Eigen::MatrixXd l = p.m.llt().matrixL();
  const Eigen::MatrixXd q = Eigen::HouseholderQR<Eigen::MatrixXd>(Eigen::MatrixXd::Random(n, n))
                                .householderQ();
  Eigen::VectorXd d(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    d(i) = 1.0 + static_cast<double>(i / 3);
    p.lambda.push_back(d(i));
  }
  const Eigen::MatrixXd lq = l * q;
  p.k = lq * d.asDiagonal() * lq.transpose();
  p.k = 0.5 * (p.k + p.k.transpose()).eval();
  return p;
}

// Orders 300 (each step in one piece) and 900 (tiles of the factorisation and of the reduction,
// groups of reflectors, two levels of halves in the tridiagonal solve); 33, 65 and 801 leave the
// tridiagonal reduction a last block of one column after its panels of 32.
class LargePencil : public ::testing::TestWithParam<Eigen::Index> {};
INSTANTIATE_TEST_SUITE_P(DenseKit, LargePencil, ::testing::Values(33, 65, 300, 801, 900));

TEST_P(LargePencil, RepeatedEigenvaluesGiveTheirEigenvaluesAndAnMOrthonormalBasis) {
  const Eigen::Index n = GetParam();
  const KnownPencil p = known_pencil(n);
  const auto pairs = generalized_eigen_sym(p.k, p.m);
  const auto values = generalized_eigenvalues_sym(p.k, p.m);
  ASSERT_TRUE(pairs);
  ASSERT_TRUE(values);
  ASSERT_EQ(pairs->values.size(), static_cast<std::size_t>(n));
  ASSERT_EQ(values->size(), static_cast<std::size_t>(n));
  Eigen::MatrixXd phi(n, n);
  for (Eigen::Index j = 0; j < n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    EXPECT_NEAR(pairs->values[u], p.lambda[u], 1e-10 * p.lambda[u]) << j;
    EXPECT_NEAR((*values)[u], p.lambda[u], 1e-10 * p.lambda[u]) << j;
    phi.col(j) = Eigen::Map<const Eigen::VectorXd>(pairs->vectors[u].data(), n);
  }
  // Inside a repeated eigenvalue any M-orthonormal basis of its space is right: the residual and
  // the M-orthonormality of all vectors at once tell both.
  const Eigen::VectorXd lam = Eigen::Map<const Eigen::VectorXd>(pairs->values.data(), n);
  EXPECT_LT((p.k * phi - p.m * phi * lam.asDiagonal()).cwiseAbs().maxCoeff(),
            1e-10 * p.k.cwiseAbs().maxCoeff());
  EXPECT_LT((phi.transpose() * p.m * phi - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(),
            1e-11);
}

// Symmetric tridiagonal matrices of orders that the solver splits in halves and merges again,
// each with what makes the merges take their other paths: random entries (little deflation),
// a glued chain of Wilkinson matrices (pairs of eigenvalues equal to working precision, much
// deflation), a zero at the first cut (nothing to merge), a diagonal out of order (everything
// deflated) and the second-difference matrix (eigenvalues known in closed form).
TEST(DenseKit, TridiagonalSolvedInHalvesGivesEigenpairsToRounding) {
  struct Case {
    const char* name;
    std::vector<double> d, e;
  };
  std::srand(11);
  const auto random = [] { return 2.0 * std::rand() / RAND_MAX - 1.0; };
  std::vector<Case> cases;
  {
    Case c{"random", {}, {}};
    for (int i = 0; i < 1100; ++i) c.d.push_back(random());
    for (int i = 0; i < 1099; ++i) c.e.push_back(random());
    cases.push_back(c);
  }
  {
    Case c{"glued Wilkinson", {}, {}};
    for (int b = 0; b < 50; ++b) {
      for (int i = 0; i < 21; ++i) {
        c.d.push_back(std::abs(10.0 - i));
        if (i < 20) c.e.push_back(1.0);
      }
      if (b < 49) c.e.push_back(1e-10);
    }
    cases.push_back(c);
  }
  {
    Case c{"zero at the cut", {}, {}};
    for (int i = 0; i < 1000; ++i) c.d.push_back(1.0 + i % 7);
    for (int i = 0; i < 999; ++i) c.e.push_back(i == 499 ? 0.0 : 0.5);
    cases.push_back(c);
  }
  {
    Case c{"diagonal", {}, std::vector<double>(899, 0.0)};
    for (int i = 0; i < 900; ++i) c.d.push_back(static_cast<double>((i * 37) % 900) - 450.0);
    cases.push_back(c);
  }
  {
    Case c{"second difference", std::vector<double>(1000, 2.0), std::vector<double>(999, -1.0)};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<Eigen::Index>(c.d.size());
    Eigen::MatrixXd t = Eigen::MatrixXd::Zero(n, n);
    for (Eigen::Index i = 0; i < n; ++i) {
      t(i, i) = c.d[static_cast<std::size_t>(i)];
      if (i + 1 < n) t(i + 1, i) = t(i, i + 1) = c.e[static_cast<std::size_t>(i)];
    }
    std::vector<double> d = c.d;
    std::vector<double> e = c.e;
    Eigen::MatrixXd z;
    ASSERT_TRUE(welv_solver::dense::tridiagonal_eigen(d, e, z));
    ASSERT_EQ(z.rows(), n);
    ASSERT_EQ(z.cols(), n);
    const Eigen::Map<const Eigen::VectorXd> lambda(d.data(), n);
    // Backward stable: errors of a few n eps |T| in the eigenvalues and the residual, of a few
    // n eps in the orthogonality.
    const double norm = t.cwiseAbs().rowwise().sum().maxCoeff();
    const double tol = 10.0 * static_cast<double>(n) * 2.2e-16;
    for (Eigen::Index i = 0; i + 1 < n; ++i) EXPECT_LE(lambda(i), lambda(i + 1)) << i;
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> reference;
    reference.computeFromTridiagonal(Eigen::Map<const Eigen::VectorXd>(c.d.data(), n),
                                     Eigen::Map<const Eigen::VectorXd>(c.e.data(), n - 1),
                                     Eigen::EigenvaluesOnly);
    EXPECT_LT((lambda - reference.eigenvalues()).cwiseAbs().maxCoeff(), tol * norm);
    EXPECT_LT((t * z - z * lambda.asDiagonal()).cwiseAbs().maxCoeff(), tol * norm);
    EXPECT_LT((z.transpose() * z - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(), tol);
    if (std::string(c.name) == "second difference") {
      for (Eigen::Index k = 0; k < n; ++k) {
        const double exact = 2.0 - 2.0 * std::cos(static_cast<double>(k + 1) * M_PI /
                                                   static_cast<double>(n + 1));
        EXPECT_NEAR(lambda(k), exact, tol * norm) << k;
      }
    }
  }
}

// The factor of an order that takes several tiles: L L^T gives the matrix back, the strict upper
// triangle is zero, and a pivot that fails in the last tile (a NaN, a negative one) refuses it.
TEST(DenseKit, CholeskyByTilesFactorsAndRefusesALatePivot) {
  const Eigen::Index n = 700;
  std::srand(5);
  const Eigen::MatrixXd b = Eigen::MatrixXd::Random(n, n);
  const Eigen::MatrixXd a = b * b.transpose() / static_cast<double>(n) +
                            Eigen::MatrixXd::Identity(n, n);
  const auto l = cholesky_lower(a);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->triangularView<Eigen::StrictlyUpper>().toDenseMatrix().isZero(0.0));
  EXPECT_LT((*l * l->transpose() - a).cwiseAbs().maxCoeff(),
            10.0 * static_cast<double>(n) * 2.2e-16 * a.cwiseAbs().maxCoeff());
  for (const double bad : {kNaN, -1.0}) {
    SCOPED_TRACE(bad);
    Eigen::MatrixXd m = a;
    m(n - 3, n - 3) = bad;
    const auto refused = cholesky_lower(m);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), welv_solver::dense::EigenFailure::NotPositiveDefinite);
  }
}

TEST(DenseKit, ANonFiniteStiffnessEntryIsAFailedDecompositionNotModes) {
  for (const double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    Eigen::MatrixXd k = diag({1, 2, 3});
    k(2, 1) = k(1, 2) = bad;
    using welv_solver::dense::EigenFailure;
    const auto pairs = generalized_eigen_sym(k, diag({1, 1, 1}));
    const auto values = generalized_eigenvalues_sym(k, diag({1, 1, 1}));
    ASSERT_FALSE(pairs);
    ASSERT_FALSE(values);
    EXPECT_EQ(pairs.error(), EigenFailure::NotPositiveDefinite);
    EXPECT_EQ(values.error(), EigenFailure::NotPositiveDefinite);
  }
}

// A reduction kept between its values and its pairs: a symmetric matrix of order 450 with known
// eigenvalues (its tridiagonal form solved in halves), and a pencil; empty and non-finite ones.
TEST(DenseKit, AReductionGivesItsValuesThenItsPairsWithoutReducingAgain) {
  using welv_solver::dense::reduction_pairs;
  using welv_solver::dense::reduction_values;
  const auto check = [](welv_solver::dense::Reduction red, const Eigen::MatrixXd& k,
                        const Eigen::MatrixXd& m, const std::vector<double>& lambda) {
    const Eigen::Index n = k.rows();
    const auto values = reduction_values(red);
    ASSERT_TRUE(values);
    const auto pairs = reduction_pairs(std::move(red));
    ASSERT_TRUE(pairs);
    ASSERT_EQ(pairs->vectors.rows(), n);
    ASSERT_EQ(pairs->vectors.cols(), n);
    for (Eigen::Index j = 0; j < n; ++j) {
      const auto u = static_cast<std::size_t>(j);
      EXPECT_NEAR((*values)[u], lambda[u], 1e-10 * lambda[u]) << j;
      EXPECT_NEAR(pairs->values[u], lambda[u], 1e-10 * lambda[u]) << j;
    }
    const Eigen::MatrixXd& phi = pairs->vectors;
    const Eigen::VectorXd lam = Eigen::Map<const Eigen::VectorXd>(pairs->values.data(), n);
    EXPECT_LT((k * phi - m * phi * lam.asDiagonal()).cwiseAbs().maxCoeff(),
              1e-10 * k.cwiseAbs().maxCoeff());
    EXPECT_LT((phi.transpose() * m * phi - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(),
              1e-11);
  };
  {
    SCOPED_TRACE("symmetric matrix");
    const Eigen::Index n = 450;
    std::srand(5);
    const Eigen::MatrixXd q =
        Eigen::HouseholderQR<Eigen::MatrixXd>(Eigen::MatrixXd::Random(n, n)).householderQ();
    std::vector<double> lambda;
    Eigen::VectorXd d(n);
    for (Eigen::Index i = 0; i < n; ++i) {
      d(i) = 1.0 + static_cast<double>(i / 3);
      lambda.push_back(d(i));
    }
    Eigen::MatrixXd a = q * d.asDiagonal() * q.transpose();
    a = 0.5 * (a + a.transpose()).eval();
    // Only the lower triangle is read.
    Eigen::MatrixXd lower = a;
    lower.triangularView<Eigen::StrictlyUpper>().setConstant(kNaN);
    auto red = welv_solver::dense::reduce_symmetric(lower);
    ASSERT_TRUE(red);
    check(std::move(*red), a, Eigen::MatrixXd::Identity(n, n), lambda);
  }
  {
    SCOPED_TRACE("pencil");
    const KnownPencil p = known_pencil(65);
    auto red = welv_solver::dense::reduce_pencil(p.k, p.m);
    ASSERT_TRUE(red);
    check(std::move(*red), p.k, p.m, p.lambda);
  }
  const auto empty = welv_solver::dense::reduce_symmetric(Eigen::MatrixXd());
  ASSERT_TRUE(empty);
  const auto no_values = reduction_values(*empty);
  const auto no_pairs = reduction_pairs(*empty);
  ASSERT_TRUE(no_values && no_pairs);
  EXPECT_TRUE(no_values->empty());
  EXPECT_EQ(no_pairs->vectors.size(), 0);
  Eigen::MatrixXd bad = diag({1, 2, 3});
  bad(2, 0) = kNaN;
  EXPECT_EQ(welv_solver::dense::reduce_symmetric(bad).error(),
            welv_solver::dense::EigenFailure::NotPositiveDefinite);
}

TEST(DenseKit, AStopRequestEndsTheSolveAsInterrupted) {
  const KnownPencil p = known_pencil(100);
  const welv_common::InterruptScope scope([] { return true; });
  using welv_solver::dense::EigenFailure;
  const auto pairs = generalized_eigen_sym(p.k, p.m);
  const auto values = generalized_eigenvalues_sym(p.k, p.m);
  const auto factor = cholesky_lower(p.m);
  std::vector<double> d(1000, 2.0), e(999, -1.0);
  Eigen::MatrixXd z;
  const auto tridiagonal = welv_solver::dense::tridiagonal_eigen(d, e, z);
  const auto product = welv_solver::dense::transposed_product(p.k, p.m);
  Eigen::MatrixXd c = Eigen::MatrixXd::Zero(100, 100);
  const auto added = welv_solver::dense::add_product(c, 1.0, p.k, p.m);
  ASSERT_FALSE(product);
  ASSERT_FALSE(added);
  EXPECT_EQ(product.error(), EigenFailure::Interrupted);
  EXPECT_EQ(added.error(), EigenFailure::Interrupted);
  EXPECT_TRUE(c.isZero(0.0));
  ASSERT_FALSE(pairs);
  ASSERT_FALSE(values);
  ASSERT_FALSE(factor);
  ASSERT_FALSE(tridiagonal);
  EXPECT_EQ(pairs.error(), EigenFailure::Interrupted);
  EXPECT_EQ(values.error(), EigenFailure::Interrupted);
  EXPECT_EQ(factor.error(), EigenFailure::Interrupted);
  EXPECT_EQ(tridiagonal.error(), EigenFailure::Interrupted);
}

TEST(DenseKit, ProductWithATransposeReadsBlocksOfLargerMatrices) {
  // Blocks cut out of larger matrices (outer stride above the row count) and empty shapes,
  // against Eigen's own product.
  struct Row {
    Eigen::Index rows, cols, inner;
  };
  const Eigen::MatrixXd big_a = Eigen::MatrixXd::Random(40, 31);
  const Eigen::MatrixXd big_b = Eigen::MatrixXd::Random(50, 30);
  for (const Row r : {Row{7, 9, 30}, Row{40, 1, 12}, Row{1, 50, 30}, Row{0, 5, 3},
                      Row{5, 0, 3}, Row{6, 4, 0}}) {
    SCOPED_TRACE(::testing::Message() << r.rows << " x " << r.inner << " by " << r.cols);
    const auto a = big_a.block(std::min<Eigen::Index>(3, 40 - r.rows), 1, r.rows, r.inner);
    const auto b = big_b.block(std::min<Eigen::Index>(2, 50 - r.cols), 0, r.cols, r.inner);
    const Eigen::MatrixXd c = welv_solver::dense::product_transposed(a, b);
    ASSERT_EQ(c.rows(), r.rows);
    ASSERT_EQ(c.cols(), r.cols);
    const Eigen::MatrixXd expected = a * b.transpose();
    EXPECT_TRUE(c.isApprox(expected, 1e-14)) << c;
    EXPECT_TRUE(c.allFinite());
  }
}

// The products of the modes' second computation, in bounded calls: blocks of larger matrices,
// empty shapes, and one large enough to be cut along both the rows and the columns of the
// result, against Eigen's own products.
TEST(DenseKit, BoundedProductsReadBlocksOfLargerMatrices) {
  // Each entry within k eps of the sum of its terms' magnitudes (k terms), as any order of
  // summation leaves it: the largest ratio of the difference to that bound.
  const auto worst = [](const Eigen::MatrixXd& diff, const Eigen::MatrixXd& bound) {
    double out = 0.0;
    for (Eigen::Index i = 0; i < diff.size(); ++i) {
      out = std::max(out, std::abs(diff.data()[i]) / bound.data()[i]);
    }
    return out;
  };
  struct Row {
    Eigen::Index rows, cols, inner;
  };
  std::srand(3);
  for (const Row r : {Row{7, 9, 30}, Row{900, 300, 1000}, Row{1, 40, 3}, Row{0, 5, 3},
                      Row{5, 0, 3}, Row{6, 4, 0}}) {
    SCOPED_TRACE(::testing::Message() << r.rows << " x " << r.inner << " by " << r.cols);
    const Eigen::MatrixXd big_a = Eigen::MatrixXd::Random(r.inner + 3, r.rows + 2);
    const Eigen::MatrixXd big_b = Eigen::MatrixXd::Random(r.inner + 3, r.cols + 1);
    const auto a = big_a.block(2, 1, r.inner, r.rows);
    const auto b = big_b.block(1, 1, r.inner, r.cols);
    const auto atb = welv_solver::dense::transposed_product(a, b);
    ASSERT_TRUE(atb);
    ASSERT_EQ(atb->rows(), r.rows);
    ASSERT_EQ(atb->cols(), r.cols);
    const Eigen::MatrixXd want = a.transpose() * b;
    const double k_eps = static_cast<double>(r.inner + 1) * 2.2e-16;
    const Eigen::MatrixXd terms = a.cwiseAbs().transpose() * b.cwiseAbs();
    const Eigen::MatrixXd bound = (k_eps * terms).array() + 1e-300;
    EXPECT_LE(worst(*atb - want, bound), 2.0) << "A^T B";
    Eigen::MatrixXd big_c = Eigen::MatrixXd::Ones(r.rows + 4, r.cols + 2);
    const Eigen::MatrixXd c0 = big_c;
    const Eigen::MatrixXd at = a.transpose();
    ASSERT_TRUE(welv_solver::dense::add_product(big_c.block(3, 1, r.rows, r.cols), -0.5, at, b));
    Eigen::MatrixXd expect = c0;
    expect.block(3, 1, r.rows, r.cols) -= 0.5 * at * b;
    Eigen::MatrixXd c_bound = Eigen::MatrixXd::Constant(c0.rows(), c0.cols(), 1e-300);
    c_bound.block(3, 1, r.rows, r.cols) = (k_eps * (0.5 * terms).array() + 2.2e-16).matrix();
    EXPECT_LE(worst(big_c - expect, c_bound), 2.0) << "C += alpha A B, C alone";
  }
}

// The lower triangle of A^T B alone (the mass form of the second computation's block): blocks of
// larger matrices, an empty shape and one wider than a column tile, against Eigen's product.
TEST(DenseKit, LowerTriangleOfAProductWithATranspose) {
  std::srand(4);
  for (const Eigen::Index c : {0, 1, 7, 300}) {
    SCOPED_TRACE(::testing::Message() << c << " columns");
    const Eigen::Index inner = 200;
    const Eigen::MatrixXd big_a = Eigen::MatrixXd::Random(inner + 3, c + 2);
    const Eigen::MatrixXd big_b = Eigen::MatrixXd::Random(inner + 1, c + 3);
    const auto a = big_a.block(2, 1, inner, c);
    const auto b = big_b.block(1, 2, inner, c);
    const auto got = welv_solver::dense::lower_transposed_product(a, b);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->rows(), c);
    ASSERT_EQ(got->cols(), c);
    const Eigen::MatrixXd want = a.transpose() * b;
    const Eigen::MatrixXd terms = a.cwiseAbs().transpose() * b.cwiseAbs();
    for (Eigen::Index j = 0; j < c; ++j) {
      for (Eigen::Index i = 0; i < c; ++i) {
        if (i < j) {
          EXPECT_EQ((*got)(i, j), 0.0) << i << ", " << j;
        } else {
          EXPECT_LE(std::abs((*got)(i, j) - want(i, j)),
                    2.0 * static_cast<double>(inner + 1) * 2.2e-16 * terms(i, j))
              << i << ", " << j;
        }
      }
    }
  }
}

TEST(Combination, CqcAndDoubleSumWorkedValues) {
  const CqcRho rho = CqcRho::make({10.0, 12.0}, 0.05);
  EXPECT_NEAR(rho.rho[1], 0.22981366, 1e-8);
  EXPECT_NEAR(rho.rho[2], 0.22981366, 1e-8);
  EXPECT_NEAR(combine_cqc({1.0, 1.0}, {10.0, 12.0}, 0.05), 1.5683199, 1e-7);
  EXPECT_NEAR(CqcRho::make_unequal({10.0, 12.0}, {0.02, 0.05}).rho[1], 0.110843, 1e-6);
  EXPECT_NEAR(combine_double_sum({1.0, 1.0}, {10.0, 12.0}, {0.05, 0.05}, 10.0), 1.649592, 1e-6);
  // Equal frequencies correlate fully; xi = 0 and distinct frequencies reduce CQC to SRSS.
  EXPECT_NEAR(combine_cqc({3.0, -1.0}, {10.0, 10.0}, 0.05), 2.0, 1e-12);
  EXPECT_NEAR(combine_cqc({3.0, 4.0}, {10.0, 20.0}, 0.0), 5.0, 1e-12);
}

TEST(Combination, ANaNModalResponseIsNotCombinedIntoZero) {
  EXPECT_TRUE(std::isnan(combine_cqc({kNaN, 1.0}, {10.0, 12.0}, 0.05)));
  EXPECT_TRUE(std::isnan(combine_double_sum({kNaN, 1.0}, {10.0, 12.0}, {0.05, 0.05}, 10.0)));
  EXPECT_EQ(combine_cqc({0.0, 0.0}, {10.0, 12.0}, 0.05), 0.0);
}

TEST(Combination, PreconditionTextsArePositional) {
  try {
    (void)combine_double_sum({1.0, 2.0}, {10.0}, {0.05}, 1.0);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "combine_double_sum: 2 responses need ≥2 omegas/xis (got 1 / 1)");
  }
}

// A stiffness that is not positive definite: refused as a structure's (whose mechanism probe
// passed, so that only a near-mechanism at the limit of doubles gets there); about a saved state
// (past its own buckling load) solved through M, the unstable direction given omega = 0.
TEST(ModalPencil, AnIndefiniteStiffnessIsRefusedOnAStructureAndSolvedThroughMAboutAState) {
  const welv_model::Model model;
  const welv_assembly::DofMap dofs;
  const Eigen::MatrixXd k = diag({4, -1, 9});
  const Eigen::MatrixXd m = diag({1, 1, 1});
  const auto pencil = [&](PencilStiffness stiffness) {
    auto red = reduce_massless(model, dofs, m, {}, stiffness, "no mass");
    EXPECT_TRUE(red);
    return must(modal_pencil(model, dofs, k, m, std::move(*red), stiffness));
  };
  const std::string refused =
      "modal: the stiffness matrix cannot be factored as positive "
      "definite to working precision: a near-mechanism, or stiffnesses that span more orders "
      "than doubles carry (use fewer, longer elements, a rigid end offset instead of a very "
      "stiff bar, springs of realistic stiffness)";
  const auto modes = pencil_modes(pencil(PencilStiffness::Structure));
  const auto omegas = pencil_omegas(pencil(PencilStiffness::Structure));
  ASSERT_FALSE(modes);
  ASSERT_FALSE(omegas);
  EXPECT_EQ(welv_analysis::to_string(modes.error()), refused);
  EXPECT_EQ(welv_analysis::to_string(omegas.error()), refused);
  const auto about = must(pencil_modes(pencil(PencilStiffness::AboutState)));
  EXPECT_EQ(about.values, (std::vector<double>{-1.0, 4.0, 9.0}));
  EXPECT_EQ(std::abs(about.vectors[0][1]), 1.0);
  EXPECT_EQ(must(pencil_omegas(pencil(PencilStiffness::AboutState))),
            (std::vector<double>{0.0, 2.0, 3.0}));
}

// A pencil whose K and M couple its DOFs in three separate groups, interleaved: {0, 3, 5} and
// {1, 4, 6} carry the same 3 x 3 pencil, {2, 7} another one. Each part is solved alone; the
// modes come ascending, each zero outside its part, equal values in the order of the parts'
// first DOF, and they are the modes of the whole: M-orthonormal, with the values of each part's
// own pencil.
TEST(ModalPencil, IndependentPartsAreSolvedAloneAndTheirModesMergedInOrder) {
  const welv_model::Model model;
  const welv_assembly::DofMap dofs;
  Eigen::MatrixXd k3(3, 3);
  k3 << 4, -1, 0, -1, 3, -1, 0, -1, 2;
  Eigen::MatrixXd m3(3, 3);
  m3 << 2, 0.5, 0, 0.5, 1, 0.25, 0, 0.25, 3;
  Eigen::MatrixXd k2(2, 2);
  k2 << 7, -2, -2, 5;
  Eigen::MatrixXd m2(2, 2);
  m2 << 1, 0.1, 0.1, 2;
  const std::vector<std::vector<Eigen::Index>> parts{{0, 3, 5}, {1, 4, 6}, {2, 7}};
  Eigen::MatrixXd k = Eigen::MatrixXd::Zero(8, 8);
  Eigen::MatrixXd m = Eigen::MatrixXd::Zero(8, 8);
  k(parts[0], parts[0]) = k3;
  m(parts[0], parts[0]) = m3;
  k(parts[1], parts[1]) = k3;
  m(parts[1], parts[1]) = m3;
  k(parts[2], parts[2]) = k2;
  m(parts[2], parts[2]) = m2;
  auto red = reduce_massless(model, dofs, m, {}, PencilStiffness::Structure, "no mass");
  ASSERT_TRUE(red);
  const ModalPencil pencil =
      must(modal_pencil(model, dofs, k, m, std::move(*red), PencilStiffness::Structure));
  const auto modes = must(pencil_modes(pencil));
  const auto omegas = must(pencil_omegas(pencil));
  const auto three = generalized_eigenvalues_sym(k3, m3);
  const auto two = generalized_eigenvalues_sym(k2, m2);
  ASSERT_TRUE(three && two);
  std::vector<double> want = *three;
  want.insert(want.end(), three->begin(), three->end());
  want.insert(want.end(), two->begin(), two->end());
  std::sort(want.begin(), want.end());
  ASSERT_EQ(modes.values.size(), 8U);
  ASSERT_EQ(omegas.size(), 8U);
  Eigen::MatrixXd phi(8, 8);
  std::vector<std::size_t> part_of_mode;
  for (std::size_t j = 0; j < 8; ++j) {
    EXPECT_NEAR(modes.values[j], want[j], 1e-13 * want[j]) << j;
    EXPECT_NEAR(omegas[j], std::sqrt(modes.values[j]), 1e-13 * omegas[j]) << j;
    phi.col(static_cast<Eigen::Index>(j)) =
        Eigen::Map<const Eigen::VectorXd>(modes.vectors[j].data(), 8);
    // The one part the mode lives on.
    std::size_t on = parts.size();
    for (std::size_t p = 0; p < parts.size(); ++p) {
      double inside = 0.0;
      for (const Eigen::Index i : parts[p]) inside += std::abs(modes.vectors[j][i]);
      if (inside > 0.0) {
        EXPECT_EQ(on, parts.size()) << "mode " << j << " on two parts";
        on = p;
      }
    }
    part_of_mode.push_back(on);
  }
  // The first two parts' values are equal bit for bit: each pair comes part 0, then part 1.
  for (std::size_t j = 0; j + 1 < 8; ++j) {
    if (modes.values[j] == modes.values[j + 1]) {
      EXPECT_EQ(part_of_mode[j], 0U) << j;
      EXPECT_EQ(part_of_mode[j + 1], 1U) << j;
    }
  }
  EXPECT_EQ(std::count(part_of_mode.begin(), part_of_mode.end(), 2U), 2);
  EXPECT_LT((phi.transpose() * m * phi - Eigen::MatrixXd::Identity(8, 8)).cwiseAbs().maxCoeff(),
            1e-14);
  EXPECT_LT((k * phi - m * phi * Eigen::Map<const Eigen::VectorXd>(modes.values.data(), 8)
                                     .asDiagonal())
                .cwiseAbs()
                .maxCoeff(),
            1e-12 * k.cwiseAbs().maxCoeff());
}

// A pinned beam of 4 bars along X with a compressive case: a converged static-case tangent.
struct Pinned {
  Model m = frame_line(4, 2.0, {1, 0, 0});
  Pinned() {
    m.materials[0].rho = 7850.0;
    support(m, 1, {true, true, true, true, false, false});
    support(m, 5, {false, true, true, false, false, false});
    m.load_cases.push_back(nodal_case(1, NodalForce{5, -1000.0}));
  }
};

TEST(OnState, RefusalsComeInTheirOrder) {
  const Pinned p;
  const auto r = must(welv_analysis::solve_static(asmtest::resolved(p.m)));
  const TangentState good = must(TangentState::of_static_case(asmtest::resolved(p.m), r, 0));
  const std::string notconv =
      "saved tangent refused: the linearization state is not a "
      "converged equilibrium";
  struct Row {
    const char* what;
    void (*edit)(TangentState&);
    const char* starts;
  };
  const Row rows[] = {
      {"fingerprint first",
       [](TangentState& t) {
         t.fingerprint ^= 1;
         t.converged = false;
         t.regularized = true;
       },
       "phasing snapshot / tangent belongs to a model with structural fingerprint"},
      {"then converged",
       [](TangentState& t) {
         t.converged = false;
         t.regularized = true;
       },
       nullptr},
      {"then regularized", [](TangentState& t) { t.regularized = true; },
       "saved tangent refused: a numerical regularization was "
       "still active"},
      {"then the free-DOF count", [](TangentState& t) { t.dof_map.n_free += 1; },
       "on-state analysis: the saved tangent has 25 free DOFs but "
       "the rebuilt working model has 24 — the tangent does not belong to this provenance"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TangentState t = good;
    row.edit(t);
    const auto f = modal_frequencies_on_state(p.m, t);
    ASSERT_FALSE(f);
    const std::string text = to_string(f.error());
    EXPECT_EQ(text.rfind(row.starts ? std::string(row.starts) : notconv, 0), 0u) << text;
    const auto b = buckling_on_state(p.m, t, {});
    ASSERT_FALSE(b);
    if (std::string(row.what) != "then the free-DOF count") {
      EXPECT_EQ(to_string(b.error()), text);
    }
  }
}

TEST(Buckling, UnitCrestTakesTheFirstLargestEntry) {
  welv_assembly::DofMap dofs;
  dofs.n_nodes = 1;
  dofs.n_free = 3;
  dofs.eq = {0, std::nullopt, 1, 2, std::nullopt, std::nullopt};
  const std::vector<double> phi = {-2.0, 1.0, 2.0};
  const std::vector<double> want = {1.0, 0.0, -0.5, -1.0, 0.0, 0.0};
  EXPECT_EQ(scatter_unit_crest(phi, dofs), want);
}

TEST(ModalRecord, ZeroNegativeAndNaNEigenvaluesGiveAZeroFrequencyAndAnInfinitePeriod) {
  // One node at (0, 0, 2) with dx, dy and rz free; unit masses.
  const std::vector<welv_model::Node> nodes = {{1, {0.0, 0.0, 2.0}}};
  welv_assembly::DofMap dofs;
  dofs.n_nodes = 1;
  dofs.n_free = 3;
  dofs.eq = {0, 1, std::nullopt, std::nullopt, std::nullopt, 2};
  const std::vector<welv_assembly::NodeRotation> rotations(1);
  welv_solver::dense::EigenPairs pairs;
  pairs.values = {kNaN, -1.0, 4.0};
  pairs.vectors = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const ModalResult r = modal_result_from_eigen(nodes, dofs, rotations, diag({1, 1, 1}), pairs);
  ASSERT_EQ(r.modes.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(r.modes[i].omega, 0.0);
    EXPECT_EQ(r.modes[i].period, std::numeric_limits<double>::infinity());
  }
  EXPECT_EQ(r.modes[2].omega, 2.0);
  EXPECT_EQ(r.modes[2].period, 6.283185307179586 / 2.0);
  // Rotation about Y through the origin moves dx by z = 2: total mass 4, all in mode 0.
  EXPECT_EQ(r.total_mass[4], 4.0);
  EXPECT_EQ(r.modes[0].participation[4], 2.0);
  EXPECT_EQ(r.cumulative_ratio[2][4], 1.0);
  EXPECT_EQ(r.total_mass[2], 0.0);
  EXPECT_EQ(r.cumulative_ratio[2][2], 0.0);
  const std::vector<double> shape = {0, 0, 0, 0, 0, 1};
  EXPECT_EQ(r.modes[2].shape, shape);
  // Every listed direction must reach the target; directions without mass or above 5 are
  // skipped, and none left gives 0.
  using welv_analysis::dynamics::select_modes_each_direction;
  const std::vector<std::size_t> xy = {0, 1};
  const std::vector<std::size_t> none = {2, 7};
  EXPECT_EQ(select_modes_each_direction(r, xy, 0.9), 2u);
  EXPECT_EQ(select_modes_each_direction(r, none, 0.9), 0u);
  EXPECT_EQ(select_modes_each_direction(r, xy, 2.0), 3u);
}

// Three modes by hand. dx: total 8, effective 4, 3, 0 (cumulative 0.5, 0.875, 0.875); dy: total
// 4, effective 1 each (0.25, 0.5, 0.75); rx: total 1, effective 0.75, 0.5 (more than the total).
// Frequencies 1, 2 and NaN Hz.
TEST(ModalRecord, SelectionsByRatioAndFrequencyAndTheMissingMass) {
  ModalResult r;
  r.modes.resize(3);
  r.total_mass = {8, 4, 0, 1, 0, 0};
  const std::vector<std::array<double, 3>> effective = {{4, 3, 0}, {1, 1, 1}, {0, 0, 0},
                                                        {0.75, 0.5, 0}};
  const std::vector<double> frequency = {1.0, 2.0, kNaN};
  Dir6 sum{};
  for (std::size_t i = 0; i < 3; ++i) {
    r.modes[i].frequency = frequency[i];
    for (std::size_t d = 0; d < effective.size(); ++d) {
      r.modes[i].effective_mass[d] = effective[d][i];
      sum[d] += effective[d][i];
    }
    Dir6 ratio{};
    for (std::size_t d = 0; d < 6; ++d) {
      ratio[d] = r.total_mass[d] > 0.0 ? sum[d] / r.total_mass[d] : 0.0;
    }
    r.cumulative_ratio.push_back(ratio);
  }
  using Dirs = std::vector<std::size_t>;
  const struct {
    const char* what;
    std::size_t got;
    std::size_t want;
  } rows[] = {
      {"any of dx, dy reaches 0.8 at mode 2", select_modes_by_ratio(r, Dirs{0, 1}, 0.8), 2},
      {"dy alone at mode 3", select_modes_by_ratio(r, Dirs{1}, 0.7), 3},
      {"never reached: all modes", select_modes_by_ratio(r, Dirs{0, 1}, 0.9), 3},
      {"direction 7 passed over", select_modes_by_ratio(r, Dirs{7, 1}, 0.5), 2},
      {"no direction: all modes", select_modes_by_ratio(r, Dirs{}, 0.1), 3},
      {"f <= 2 Hz", select_modes_by_frequency(r, 2.0), 2},
      {"f <= 1.5 Hz", select_modes_by_frequency(r, 1.5), 1},
      {"a NaN frequency ends the count", select_modes_by_frequency(r, kInf), 2},
      {"a NaN bound takes none", select_modes_by_frequency(r, kNaN), 0},
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want) << row.what;
  EXPECT_EQ(missing_mass(r, 0), 1.0);
  EXPECT_EQ(missing_mass(r, 1), 1.0);
  EXPECT_EQ(missing_mass(r, 2), 0.0);  // no mass in the direction
  EXPECT_EQ(missing_mass(r, 3), 0.0);  // modes holding more than the total: none missing
}

// An analysis too large for the dense solvers is refused before anything dense is allocated: by
// its order whatever the memory (60,000 free DOFs on a machine with room for them would otherwise
// reach the solver and read as a fault of the masses), and by its memory below that order (the
// process held to a little more than it has mapped).
TEST(Dynamics, AnAnalysisTooLargeForTheDenseSolversIsRefusedBeforeAllocating) {
  struct Row {
    const char* what;
    int bars;  // on a line, node 1 fixed: six free DOFs a bar
    bool capped;
    const char* text;
  };
  const Row rows[] = {
      {"order", 10000, false,
       "dense dynamics: 60000 free DOFs are more than the dense solvers take, at most 46000 (they "
       "count the elements of a matrix in 32-bit integers), whatever the memory available"},
      {"memory", 2000, true, "matrices of 12000 x 12000 need"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Model m = frame_line(row.bars, static_cast<double>(row.bars), {1, 0, 0});
    m.materials[0].rho = 7850.0;
    m.supports = {fixed(1)};
    const ValidatedModel v = asmtest::resolved(m);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    if (row.capped) {
      std::uint64_t mapped_pages = 0;
      std::ifstream("/proc/self/statm") >> mapped_pages;
      rlimit capped = old;
      capped.rlim_cur = mapped_pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) +
                        (std::uint64_t{256} << 20);
      ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    }
    const auto modal = modal_analysis(v, {});
    const auto frequencies = modal_frequencies(v);
    const auto buckling = buckling_loads(v, 0);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
    ASSERT_FALSE(modal);
    ASSERT_FALSE(frequencies);
    ASSERT_FALSE(buckling);
    for (const AnalysisError& e : {modal.error(), frequencies.error(), buckling.error()}) {
      const std::string text = to_string(e);
      EXPECT_EQ(text.rfind("dense dynamics: ", 0), 0u) << text;
      EXPECT_NE(text.find(row.text), std::string::npos) << text;
    }
  }
}

}  // namespace
