#include <dlfcn.h>
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <latch>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "solver/blas_use.hpp"
#include "solver/linear_solver.hpp"

using welv_solver::CscMatrix;
using welv_solver::Inertia;
using welv_solver::SolveError;
using welv_solver::SparseCholesky;
using welv_solver::SparseLdlt;
using welv_solver::Triplet;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

CscMatrix build(std::uint64_t n, const std::vector<Triplet>& triplets) {
  auto a = welv_solver::csc_from_triplets(n, triplets);
  EXPECT_TRUE(a.has_value()) << (a ? "" : a.error());
  return a ? *a : CscMatrix{};
}

// Every non-zero of a dense matrix, diagonal always stored.
CscMatrix from_dense(const Eigen::MatrixXd& m) {
  std::vector<Triplet> t;
  for (Eigen::Index j = 0; j < m.cols(); ++j) {
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
      if (m(i, j) != 0.0 || i == j) {
        t.push_back({static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j), m(i, j)});
      }
    }
  }
  return build(static_cast<std::uint64_t>(m.rows()), t);
}

CscMatrix diagonal(std::vector<double> d) {
  Eigen::MatrixXd m = Eigen::MatrixXd::Zero(d.size(), d.size());
  for (std::size_t i = 0; i < d.size(); ++i) m(i, i) = d[i];
  return from_dense(m);
}

Eigen::MatrixXd to_dense(const CscMatrix& a) {
  Eigen::MatrixXd m = Eigen::MatrixXd::Zero(a.nrows, a.ncols);
  for (std::uint64_t j = 0; j < a.ncols; ++j) {
    for (std::uint64_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) m(a.row_idx[p], j) = a.values[p];
  }
  return m;
}

// A 3-D frame grid: nodes on an nx x ny grid with 6 DOFs each, neighbours
// joined by random 12x12 blocks B^T B (symmetric, positive semi-definite), and
// a diagonal term `spring` on every DOF. Positive definite when spring > 0; a
// negative spring shifts the spectrum and makes it indefinite. Both triangles
// are stored and the same positions come out whatever the values.
std::vector<Triplet> frame_grid_triplets(int nx, int ny, double spring, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<Triplet> t;
  auto node = [&](int i, int j) { return static_cast<std::uint64_t>(i * ny + j); };
  auto beam = [&](std::uint64_t a, std::uint64_t b) {
    Eigen::Matrix<double, 12, 12> bm;
    for (int r = 0; r < 12; ++r)
      for (int c = 0; c < 12; ++c) bm(r, c) = u(rng);
    const Eigen::Matrix<double, 12, 12> k = bm.transpose() * bm;
    for (int r = 0; r < 12; ++r) {
      for (int c = 0; c < 12; ++c) {
        const std::uint64_t gr = (r < 6 ? a : b) * 6 + r % 6;
        const std::uint64_t gc = (c < 6 ? a : b) * 6 + c % 6;
        t.push_back({gr, gc, k(r, c)});
      }
    }
  };
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      if (i + 1 < nx) beam(node(i, j), node(i + 1, j));
      if (j + 1 < ny) beam(node(i, j), node(i, j + 1));
    }
  }
  const std::uint64_t n = static_cast<std::uint64_t>(nx * ny * 6);
  for (std::uint64_t d = 0; d < n; ++d) t.push_back({d, d, spring});
  return t;
}

CscMatrix frame_grid(int nx, int ny, double spring, unsigned seed = 7) {
  return build(static_cast<std::uint64_t>(nx * ny * 6), frame_grid_triplets(nx, ny, spring, seed));
}

Eigen::MatrixXd random_rhs(Eigen::Index n, Eigen::Index k, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Eigen::MatrixXd b(n, k);
  for (Eigen::Index j = 0; j < k; ++j)
    for (Eigen::Index i = 0; i < n; ++i) b(i, j) = u(rng);
  return b;
}

bool same_bits(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  return std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

}  // namespace

// ---- triplets to compressed columns ----

TEST(CscMatrix, SortsSumsDuplicatesInListOrderAndKeepsExplicitZeros) {
  // (0,0) sums 1e16 + 1 - 1e16 in list order: 0 (another order would give 1).
  const std::vector<Triplet> t = {
      {2, 1, 5.0}, {0, 0, 1e16}, {1, 1, 0.0}, {0, 0, 1.0}, {1, 2, 7.0}, {0, 0, -1e16}, {0, 1, 2.0},
  };
  const CscMatrix a = build(3, t);
  EXPECT_EQ(a.nrows, 3u);
  EXPECT_EQ(a.ncols, 3u);
  EXPECT_FALSE(a.col_count.has_value());
  EXPECT_EQ(a.col_ptr, (std::vector<std::uint64_t>{0, 1, 4, 5}));
  EXPECT_EQ(a.row_idx, (std::vector<std::uint64_t>{0, 0, 1, 2, 1}));
  EXPECT_EQ(a.values, (std::vector<double>{0.0, 2.0, 0.0, 5.0, 7.0}));
}

TEST(CscMatrix, RefusesIndexOutsideTheMatrix) {
  const std::vector<Triplet> t = {{0, 0, 1.0}, {1, 3, 2.0}};
  const auto a = welv_solver::csc_from_triplets(3, t);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), "triplet 1 at (row 1, column 3) lies outside the 3 x 3 matrix");
}

// ---- error texts ----

TEST(SolveError, Texts) {
  using K = SolveError::Kind;
  struct Row {
    K kind;
    int tag;
    const char* text;
  };
  const Row rows[] = {
      {K::NotPositiveDefinite, 0,
       "matrix not positive-definite (d); check for a mechanism / unrestrained DOF"},
      {K::NonFinite, 1,
       "non-finite solution (d); the system is near-singular or an input is "
       "degenerate/infinite"},
      {K::NearSingular, 2,
       "near-singular system (d); the model is under-restrained (a near-mechanism) and the "
       "solution is unreliable"},
      {K::Singular, 3,
       "singular matrix (d); LDLT hit an exactly zero pivot \xE2\x80\x94 evaluate at a perturbed "
       "shift or fix the model"},
      {K::Backend, 4, "solver backend failure (d)"},
      {K::Unresolvable, 5, "stiffness beyond double precision (d)"},
      {K::Mechanism, 6, "under-restrained model (d)"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(static_cast<int>(r.kind), r.tag);
    EXPECT_EQ(welv_solver::to_string(SolveError{r.kind, "d"}), r.text);
  }
}

// ---- behaviour shared by both solvers ----

template <class S>
struct SolverTraits;
template <>
struct SolverTraits<SparseCholesky> {
  static constexpr SolveError::Kind pivot_error = SolveError::Kind::NotPositiveDefinite;
  static constexpr const char* pivot_prefix = "";
};
template <>
struct SolverTraits<SparseLdlt> {
  static constexpr SolveError::Kind pivot_error = SolveError::Kind::Singular;
  static constexpr const char* pivot_prefix = "LDLT pivot exactly zero or non-finite: ";
};

template <class S>
class BothSolvers : public ::testing::Test {};
using SolverTypes = ::testing::Types<SparseCholesky, SparseLdlt>;
TYPED_TEST_SUITE(BothSolvers, SolverTypes);

TYPED_TEST(BothSolvers, SolvesPositiveDefiniteSystem) {
  const TypeParam solver;
  const CscMatrix a = frame_grid(12, 10, 0.5);  // 720 equations
  auto f = solver.factor(a);
  ASSERT_TRUE(f.has_value()) << welv_solver::to_string(f.error());
  if constexpr (std::is_same_v<TypeParam, SparseCholesky>) {
    // Large enough for the supernodal form: the BLAS kernels are exercised.
    EXPECT_TRUE(f->symbolic.supernodal());
  } else {
    EXPECT_EQ(f->inertia(), (Inertia{0, 0, a.nrows}));
  }
  const Eigen::MatrixXd b = random_rhs(a.nrows, 3, 1);
  Eigen::MatrixXd x = b;
  solver.solve_in_place(*f, x);
  const Eigen::MatrixXd k = to_dense(a);
  EXPECT_LT((k * x - b).norm() / b.norm(), 1e-12);
  EXPECT_LT((x - k.llt().solve(b)).norm() / x.norm(), 1e-10);
}

TYPED_TEST(BothSolvers, KColumnSolveEqualsOneColumnSolves) {
  const TypeParam solver;
  const CscMatrix a = frame_grid(12, 10, 0.5);
  auto f = solver.factor(a);
  ASSERT_TRUE(f.has_value());
  const Eigen::MatrixXd b = random_rhs(a.nrows, 7, 2);
  Eigen::MatrixXd block = b;
  solver.solve_in_place(*f, block);
  for (Eigen::Index c = 0; c < b.cols(); ++c) {
    Eigen::VectorXd one = b.col(c);
    solver.solve_in_place(*f, one);
    EXPECT_LE((block.col(c) - one).norm(), 1e-13 * one.norm()) << "column " << c;
  }
}

TYPED_TEST(BothSolvers, NaNRightHandSideLeavesOtherColumnsUntouched) {
  const TypeParam solver;
  const CscMatrix a = frame_grid(12, 10, 0.5);
  auto f = solver.factor(a);
  ASSERT_TRUE(f.has_value());
  const Eigen::MatrixXd b = random_rhs(a.nrows, 6, 3);
  Eigen::MatrixXd clean = b;
  solver.solve_in_place(*f, clean);
  Eigen::MatrixXd poisoned = b;
  poisoned(100, 2) = kNaN;
  poisoned(5, 4) = kInf;
  solver.solve_in_place(*f, poisoned);
  for (Eigen::Index c : {0, 1, 3, 5}) {
    EXPECT_TRUE(same_bits(clean.col(c), poisoned.col(c))) << "column " << c;
  }
  EXPECT_TRUE(poisoned.col(2).array().isNaN().any());
  EXPECT_FALSE(poisoned.col(4).allFinite());
}

TYPED_TEST(BothSolvers, UpperTriangleIsIgnored) {
  const TypeParam solver;
  const CscMatrix a = frame_grid(12, 10, 0.5);
  CscMatrix garbled = a;
  for (std::uint64_t j = 0; j < a.ncols; ++j) {
    for (std::uint64_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) {
      if (a.row_idx[p] < j) garbled.values[p] = p % 2 ? kNaN : -1e30;
    }
  }
  auto f = solver.factor(a);
  auto g = solver.factor(garbled);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(g.has_value());
  const Eigen::MatrixXd b = random_rhs(a.nrows, 2, 4);
  Eigen::MatrixXd xf = b;
  Eigen::MatrixXd xg = b;
  solver.solve_in_place(*f, xf);
  solver.solve_in_place(*g, xg);
  EXPECT_TRUE(same_bits(xf, xg));
}

TYPED_TEST(BothSolvers, RefactorReusesAnalysisAndStorageAndEqualsFreshFactor) {
  const TypeParam solver;
  const CscMatrix first = frame_grid(12, 10, 0.5, 11);
  const CscMatrix second = frame_grid(12, 10, 0.25, 12);  // same pattern, new values
  ASSERT_EQ(first.row_idx, second.row_idx);

  auto analysis = solver.symbolic(first);
  ASSERT_TRUE(analysis.has_value());
  auto f = solver.factor_with_symbolic(*analysis, first);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(analysis->data.use_count(), 2);
  const double* storage = f->values.view().data();

  ASSERT_TRUE(solver.refactor(*analysis, *f, second).has_value());
  auto fresh = solver.factor_with_symbolic(*analysis, second);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(analysis->data.use_count(), 3);
  EXPECT_EQ(f->symbolic.data, analysis->data);
  EXPECT_EQ(f->values.view().data(), storage);  // overwritten in place
  ASSERT_EQ(f->values.view().size(), fresh->values.view().size());
  EXPECT_TRUE(std::equal(f->values.view().begin(), f->values.view().end(),
                         fresh->values.view().begin(),
                         [](double x, double y) { return std::memcmp(&x, &y, 8) == 0; }));

  // A failed refactor leaves an invalid factor that a later refactor restores.
  CscMatrix broken = second;
  for (std::uint64_t p = broken.col_ptr[3]; p < broken.col_ptr[4]; ++p) {
    if (broken.row_idx[p] == 3) broken.values[p] = kNaN;
  }
  const auto failed = solver.refactor(*analysis, *f, broken);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, SolverTraits<TypeParam>::pivot_error);
  ASSERT_TRUE(solver.refactor(*analysis, *f, second).has_value());
  const Eigen::MatrixXd b = random_rhs(second.nrows, 2, 5);
  Eigen::MatrixXd x1 = b;
  Eigen::MatrixXd x2 = b;
  solver.solve_in_place(*f, x1);
  solver.solve_in_place(*fresh, x2);
  EXPECT_TRUE(same_bits(x1, x2));
}

TYPED_TEST(BothSolvers, RefactorOntoAnotherAnalysisTakesItEvenOnFailure) {
  const TypeParam solver;
  auto f = solver.factor(frame_grid(3, 3, 0.5));
  ASSERT_TRUE(f.has_value());
  const CscMatrix bigger = frame_grid(5, 4, 0.5);
  auto other = solver.symbolic(bigger);
  ASSERT_TRUE(other.has_value());
  ASSERT_GT(other->value_count(), f->symbolic.value_count());

  CscMatrix singular = bigger;
  for (std::uint64_t p = 0; p < singular.values.size(); ++p) singular.values[p] = 0.0;
  EXPECT_FALSE(solver.refactor(*other, *f, singular).has_value());
  EXPECT_EQ(f->symbolic.data, other->data);

  ASSERT_TRUE(solver.refactor(*other, *f, bigger).has_value());
  const Eigen::MatrixXd b = random_rhs(bigger.nrows, 1, 6);
  Eigen::MatrixXd x = b;
  solver.solve_in_place(*f, x);
  EXPECT_LT((to_dense(bigger) * x - b).norm() / b.norm(), 1e-12);
}

TYPED_TEST(BothSolvers, ConcurrentSolvesOnOneFactorAgree) {
  const TypeParam solver;
  const CscMatrix a = frame_grid(14, 12, 0.5);
  auto f = solver.factor(a);
  ASSERT_TRUE(f.has_value());
  const Eigen::MatrixXd b = random_rhs(a.nrows, 5, 7);
  Eigen::MatrixXd reference = b;
  solver.solve_in_place(*f, reference);

  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::vector<int> matches(kThreads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Alternate block and single-column solves to mix the kernels.
        Eigen::MatrixXd x = (r % 2 == 0) ? b : Eigen::MatrixXd(b.col(t % b.cols()));
        solver.solve_in_place(*f, x);
        const Eigen::MatrixXd expected =
            (r % 2 == 0) ? reference : Eigen::MatrixXd(reference.col(t % b.cols()));
        if ((r % 2 == 0 && same_bits(x, expected)) ||
            (r % 2 == 1 && (x - expected).norm() <= 1e-13 * expected.norm())) {
          ++matches[t];
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(matches[t], kRounds) << "thread " << t;
}

// Factorisations of one matrix from many threads at once, each compared bit
// for bit with the factor made alone (through a solve on it).
TYPED_TEST(BothSolvers, ConcurrentFactorisationsAgree) {
  const TypeParam solver;
  const CscMatrix a = frame_grid(14, 12, 0.5);
  const Eigen::MatrixXd b = random_rhs(a.nrows, 3, 8);
  auto alone = solver.factor(a);
  ASSERT_TRUE(alone.has_value());
  Eigen::MatrixXd reference = b;
  solver.solve_in_place(*alone, reference);

  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::vector<int> matches(kThreads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        auto f = solver.factor(a);
        if (!f) continue;
        Eigen::MatrixXd x = b;
        solver.solve_in_place(*f, x);
        if (same_bits(x, reference)) ++matches[t];
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(matches[t], kRounds) << "thread " << t;
}

// Solving into a separate matrix gives the bits of the in-place solve and leaves b as it was
// (supernodal form: a grid large enough for dense blocks; column form: a small one).
TEST(SparseCholesky, SolveIntoEqualsSolveInPlaceAndKeepsTheRightHandSide) {
  for (const CscMatrix& a : {frame_grid(30, 30, 0.5), frame_grid(3, 3, 0.5)}) {
    const SparseCholesky solver;
    auto f = solver.factor(a);
    ASSERT_TRUE(f.has_value());
    const Eigen::MatrixXd b = random_rhs(a.nrows, 5, 11);
    Eigen::MatrixXd in_place = b;
    solver.solve_in_place(*f, in_place);
    const Eigen::MatrixXd kept = b;
    Eigen::MatrixXd x;
    solver.solve_into(*f, b, x);
    EXPECT_TRUE(same_bits(x, in_place));
    EXPECT_TRUE(same_bits(b, kept));
  }
}

// Solving over the right-hand sides gives the bits of the in-place solve, whatever the number of
// columns (supernodal form: a grid large enough for dense blocks; column form: a small one),
// with a scratch kept from solve to solve of one width or of another, or none; a block whose
// columns are not contiguous is solved too.
TEST(SparseCholesky, SolveOverEqualsSolveInPlace) {
  for (const CscMatrix& a : {frame_grid(30, 30, 0.5), frame_grid(3, 3, 0.5)}) {
    const SparseCholesky solver;
    auto f = solver.factor(a);
    ASSERT_TRUE(f.has_value());
    welv_solver::SolveScratch scratch;
    for (const int cols : {1, 3, 64, 64, 5, 9}) {
      const Eigen::MatrixXd b = random_rhs(a.nrows, cols, 11);
      Eigen::MatrixXd in_place = b;
      solver.solve_in_place(*f, in_place);
      Eigen::MatrixXd over = b;
      solver.solve_over(*f, over, cols % 2 == 0 ? &scratch : nullptr);
      EXPECT_TRUE(same_bits(over, in_place)) << a.nrows << " rows, " << cols << " columns";
      Eigen::MatrixXd kept = b;
      solver.solve_over(*f, kept, &scratch);
      EXPECT_TRUE(same_bits(kept, in_place)) << a.nrows << " rows, " << cols << " columns";
    }
    // Columns apart, with a scratch or without, as many as the package takes together and more.
    for (const int cols : {4, 9, 32}) {
      const Eigen::MatrixXd b = random_rhs(a.nrows, cols, 12);
      Eigen::MatrixXd in_place = b;
      solver.solve_in_place(*f, in_place);
      welv_solver::SolveScratch* const none = nullptr;
      for (welv_solver::SolveScratch* s : {&scratch, none}) {
        Eigen::MatrixXd wide = Eigen::MatrixXd::Constant(a.nrows + 3, cols, 7.0);
        wide.topRows(a.nrows) = b;
        solver.solve_over(*f, wide.topRows(a.nrows), s);
        EXPECT_TRUE(same_bits(Eigen::MatrixXd(wide.topRows(a.nrows)), in_place))
            << a.nrows << " rows, " << cols << " columns apart";
        EXPECT_TRUE((wide.bottomRows(3).array() == 7.0).all());
      }
    }
  }
}

// Blocks of a fixed width solved side by side on one factor give every column the bits of its
// block solved alone, with one thread and with all: the supernodal form (BLAS in every block, the
// blocks queued for a BLAS that takes one caller at a time) and the column-by-column form, a
// width that leaves a narrower last block and one wider than the block. Each thread takes its
// own scratch and keeps it: a second solve adds none.
TEST(SparseCholesky, SolveOverBlocksGivesTheBitsOfEachBlockAloneWhateverTheThreads) {
  for (const CscMatrix& a : {frame_grid(30, 30, 0.5), frame_grid(3, 3, 0.5)}) {
    const SparseCholesky solver;
    auto f = solver.factor(a);
    ASSERT_TRUE(f.has_value());
    const Eigen::MatrixXd b = random_rhs(a.nrows, 100, 13);
    for (const std::size_t width : {std::size_t{32}, std::size_t{7}, std::size_t{128}}) {
      Eigen::MatrixXd alone = b;
      for (Eigen::Index first = 0; first < b.cols(); first += static_cast<Eigen::Index>(width)) {
        const Eigen::Index count = std::min<Eigen::Index>(width, b.cols() - first);
        Eigen::MatrixXd part = b.middleCols(first, count);
        solver.solve_over(*f, part);
        alone.middleCols(first, count) = part;
      }
      Eigen::MatrixXd one = b;
      Eigen::MatrixXd all = b;
      welv_solver::SolveScratches one_scratches;
      welv_solver::SolveScratches all_scratches;
      tbb::task_arena(1).execute([&] { solver.solve_over_blocks(*f, one, width, one_scratches); });
      tbb::task_arena(tbb::task_arena::automatic).execute([&] {
        solver.solve_over_blocks(*f, all, width, all_scratches);
      });
      EXPECT_TRUE(same_bits(one, alone)) << a.nrows << " rows, width " << width;
      EXPECT_TRUE(same_bits(all, alone)) << a.nrows << " rows, width " << width;
      EXPECT_EQ(one_scratches.count(), 1u);
      const std::size_t made = all_scratches.count();
      EXPECT_GE(made, 1u);
      EXPECT_LE(made, std::min<std::size_t>((100 + width - 1) / width,
                                            tbb::info::default_concurrency()));
      Eigen::MatrixXd again = b;
      tbb::task_arena(1).execute([&] { solver.solve_over_blocks(*f, again, width, all_scratches); });
      EXPECT_TRUE(same_bits(again, alone)) << a.nrows << " rows, width " << width;
      EXPECT_EQ(all_scratches.count(), made);
    }
  }
}

TYPED_TEST(BothSolvers, EmptySystem) {
  const TypeParam solver;
  auto f = solver.factor(build(0, {}));
  ASSERT_TRUE(f.has_value());
  Eigen::MatrixXd x(0, 3);
  solver.solve_in_place(*f, x);
  EXPECT_EQ(x.size(), 0);
}

TYPED_TEST(BothSolvers, WrongRowCountNeverPassesForASolution) {
  const TypeParam solver;
  auto f = solver.factor(diagonal({2.0, 4.0}));
  ASSERT_TRUE(f.has_value());
  Eigen::MatrixXd x = Eigen::MatrixXd::Ones(3, 2);
  solver.solve_in_place(*f, x);
  EXPECT_TRUE(x.array().isNaN().all());
}

// ---- pivot rules ----

// diag(1, p, 2): the pivot of equation 1 is p whatever the elimination order.
TEST(PivotRule, TableOfPivots) {
  struct Row {
    double p;
    const char* cholesky;  // nullptr: factors
    const char* ldlt;      // nullptr: factors
  };
  const Row rows[] = {
      {1e-300, nullptr, nullptr},
      {-1e-300, "is zero or negative", nullptr},
      {-3.0, "is zero or negative", nullptr},
      {0.0, "is zero or negative", "is zero"},
      {-0.0, "is zero or negative", "is zero"},
      {kNaN, "is NaN", "is NaN"},
      {kInf, "is inf", "is inf"},
      {-kInf, "is zero or negative", "is -inf"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.p);
    const CscMatrix a = diagonal({1.0, r.p, 2.0});
    auto c = SparseCholesky{}.factor(a);
    auto l = SparseLdlt{}.factor(a);
    for (auto [outcome, expected, kind, prefix] :
         {std::tuple{c ? std::optional<SolveError>{} : c.error(), r.cholesky,
                     SolveError::Kind::NotPositiveDefinite, ""},
          std::tuple{l ? std::optional<SolveError>{} : l.error(), r.ldlt,
                     SolveError::Kind::Singular, "LDLT pivot exactly zero or non-finite: "}}) {
      if (expected == nullptr) {
        EXPECT_FALSE(outcome.has_value()) << welv_solver::to_string(*outcome);
        continue;
      }
      ASSERT_TRUE(outcome.has_value());
      EXPECT_EQ(outcome->kind, kind);
      EXPECT_TRUE(outcome->detail.starts_with(std::string(prefix) + "pivot at elimination step "))
          << outcome->detail;
      EXPECT_TRUE(outcome->detail.ends_with(std::string(" of 3 (equation 1) ") + expected))
          << outcome->detail;
    }
  }
  auto tiny = SparseLdlt{}.factor(diagonal({1.0, -1e-300, 2.0}));
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(tiny->inertia(), (Inertia{1, 0, 2}));
}

TEST(PivotRule, FullTextsNameTheFailingStep) {
  // A free DOF with no stiffness term at all: an empty row and column.
  const CscMatrix a = build(2, {{0, 0, 4.0}});
  auto c = SparseCholesky{}.factor(a);
  ASSERT_FALSE(c.has_value());
  const std::string step = c.error().detail.substr(0, c.error().detail.find(" of"));
  EXPECT_EQ(welv_solver::to_string(c.error()),
            "matrix not positive-definite (" + step +
                " of 2 (equation 1) is zero or negative); check for a mechanism / unrestrained "
                "DOF");

  // [[0, 1], [1, 0]] is nonsingular, but its first pivot is zero in either order.
  auto l = SparseLdlt{}.factor(from_dense((Eigen::Matrix2d() << 0, 1, 1, 0).finished()));
  ASSERT_FALSE(l.has_value());
  const std::string text = welv_solver::to_string(l.error());
  EXPECT_TRUE(text.starts_with(
      "singular matrix (LDLT pivot exactly zero or non-finite: pivot at elimination step 0 of 2 "
      "(equation "))
      << text;
  EXPECT_TRUE(text.ends_with(
      ") is zero); LDLT hit an exactly zero pivot \xE2\x80\x94 evaluate at a perturbed shift or "
      "fix the model"))
      << text;
}

// ---- LDL^T specifics ----

TEST(SparseLdlt, IndefiniteDiagonal) {
  const CscMatrix a = diagonal({1.0, -1.0});
  EXPECT_FALSE(SparseCholesky{}.factor(a).has_value());
  auto f = SparseLdlt{}.factor(a);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->inertia(), (Inertia{1, 0, 1}));
  Eigen::MatrixXd x(2, 1);
  x << 3.5, 2.0;
  SparseLdlt{}.solve_in_place(*f, x);
  EXPECT_EQ(x(0, 0), 3.5);
  EXPECT_EQ(x(1, 0), -2.0);
}

TEST(SparseLdlt, InertiaCountsNegativeEigenvaluesWhateverTheNumbering) {
  // A shifted frame grid: indefinite, with a known eigenvalue count.
  const CscMatrix a = frame_grid(6, 5, -2.0, 21);
  const Eigen::MatrixXd k = to_dense(a);
  const Eigen::VectorXd eig = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(k).eigenvalues();
  const auto negatives = static_cast<std::uint64_t>((eig.array() < 0.0).count());
  ASSERT_GT(negatives, 0u);
  ASSERT_GT(eig.array().abs().minCoeff(), 1e-6);

  auto f = SparseLdlt{}.factor(a);
  ASSERT_TRUE(f.has_value()) << welv_solver::to_string(f.error());
  EXPECT_EQ(f->inertia(), (Inertia{negatives, 0, a.nrows - negatives}));
  // D is right: its product is det(A) (both as sums of logs).
  double log_det = 0.0;
  for (double d : f->d_values()) log_det += std::log(std::abs(d));
  EXPECT_NEAR(log_det, eig.array().abs().log().sum(), 1e-8 * std::abs(log_det));
  const Eigen::MatrixXd b = random_rhs(a.nrows, 3, 8);
  Eigen::MatrixXd x = b;
  SparseLdlt{}.solve_in_place(*f, x);
  EXPECT_LT((k * x - b).norm() / b.norm(), 1e-10);

  // Reverse the numbering symmetrically: same inertia.
  const std::uint64_t n = a.nrows;
  std::vector<Triplet> t;
  for (std::uint64_t j = 0; j < n; ++j) {
    for (std::uint64_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) {
      t.push_back({n - 1 - a.row_idx[p], n - 1 - j, a.values[p]});
    }
  }
  auto g = SparseLdlt{}.factor(build(n, t));
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->inertia(), f->inertia());
}

TEST(SparseLdlt, DValuesFollowEliminationOrder) {
  // An arrow matrix whose hub is equation 0: the fill-reducing order eliminates
  // the leaves first (their pivots are their diagonals) and the hub last, with
  // pivot 10 - sum(1 / d_i). In row order the hub's pivot would come first.
  const std::vector<double> leaves = {5.0, -2.0, 7.0, -0.5, 3.0};
  const auto n = static_cast<Eigen::Index>(leaves.size() + 1);
  Eigen::MatrixXd m = Eigen::MatrixXd::Zero(n, n);
  m(0, 0) = 10.0;
  double hub = 10.0;
  for (Eigen::Index i = 1; i < n; ++i) {
    m(i, i) = leaves[i - 1];
    m(i, 0) = m(0, i) = 1.0;
    hub -= 1.0 / leaves[i - 1];
  }
  auto f = SparseLdlt{}.factor(from_dense(m));
  ASSERT_TRUE(f.has_value());
  std::vector<double> d = f->d_values();
  ASSERT_EQ(d.size(), static_cast<std::size_t>(n));
  EXPECT_NEAR(d.back(), hub, 1e-14 * std::abs(hub));
  d.pop_back();
  std::vector<double> sorted_leaves = leaves;
  std::ranges::sort(d);
  std::ranges::sort(sorted_leaves);
  EXPECT_EQ(d, sorted_leaves);
  EXPECT_EQ(f->inertia(), (Inertia{2, 0, 4}));
}

TEST(SparseLdlt, AgreesWithCholeskyOnPositiveDefinite) {
  const CscMatrix a = frame_grid(12, 10, 0.3, 31);
  auto c = SparseCholesky{}.factor(a);
  auto l = SparseLdlt{}.factor(a);
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(l.has_value());
  EXPECT_TRUE(l->symbolic.supernodal());
  EXPECT_EQ(l->values.view().size(), l->symbolic.value_count());
  const Eigen::MatrixXd b = random_rhs(a.nrows, 4, 9);
  Eigen::MatrixXd xc = b;
  Eigen::MatrixXd xl = b;
  SparseCholesky{}.solve_in_place(*c, xc);
  SparseLdlt{}.solve_in_place(*l, xl);
  EXPECT_LT((xc - xl).norm() / xc.norm(), 1e-11);

  // One analysis serves both solvers: the LDL^T on the Cholesky's analysis gives the same D,
  // the Cholesky on the LDL^T's the same solution.
  auto analysis = SparseCholesky{}.symbolic(a);
  ASSERT_TRUE(analysis.has_value());
  ASSERT_TRUE(analysis->supernodal());
  auto on_cholesky = SparseLdlt{}.factor_with_symbolic(*analysis, a);
  ASSERT_TRUE(on_cholesky.has_value());
  const std::vector<double> d = l->d_values();
  const std::vector<double> d_on_cholesky = on_cholesky->d_values();
  ASSERT_EQ(d.size(), d_on_cholesky.size());
  for (std::size_t k = 0; k < d.size(); ++k) EXPECT_NEAR(d_on_cholesky[k], d[k], 1e-12 * d[k]);
  auto on_ldlt = SparseCholesky{}.factor_with_symbolic(l->symbolic, a);
  ASSERT_TRUE(on_ldlt.has_value());
  Eigen::MatrixXd xs = b;
  SparseCholesky{}.solve_in_place(*on_ldlt, xs);
  EXPECT_LT((xs - xc).norm() / xc.norm(), 1e-11);
}

// Inertia and refused pivots on matrices of known inertia, by both numeric paths: the supernodal
// one on the solver's own analysis, and the package's column-by-column one on the Cholesky's
// analysis of a small pattern, which must agree pivot for pivot (same elimination order).
TEST(SparseLdlt, InertiaTable) {
  // Q·diag(lambda)·Q^T with a random orthogonal Q: dense, one supernode wider than a panel.
  auto with_spectrum = [](const std::vector<double>& lambda, unsigned seed) {
    const auto n = static_cast<Eigen::Index>(lambda.size());
    const Eigen::MatrixXd q = Eigen::HouseholderQR<Eigen::MatrixXd>(random_rhs(n, n, seed))
                                  .householderQ();
    Eigen::VectorXd l(n);
    for (Eigen::Index i = 0; i < n; ++i) l(i) = lambda[static_cast<std::size_t>(i)];
    const Eigen::MatrixXd m = q * l.asDiagonal() * q.transpose();
    return from_dense(0.5 * (m + m.transpose()));
  };
  std::vector<double> spread(90);
  for (std::size_t i = 0; i < spread.size(); ++i) spread[i] = (i % 3 == 0 ? -1.0 : 1.0) * (1.0 + i);
  // Frame grids: the shift moves the spectrum past some of their eigenvalues.
  auto count_negative = [](const CscMatrix& a) {
    const Eigen::VectorXd eig =
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(to_dense(a)).eigenvalues();
    EXPECT_GT(eig.array().abs().minCoeff(), 1e-6);
    return static_cast<std::uint64_t>((eig.array() < 0.0).count());
  };
  const CscMatrix small_indefinite = frame_grid(3, 3, -1.5, 41);
  const CscMatrix grid_indefinite = frame_grid(9, 8, -3.0, 42);
  // [[1, 1], [1, 1 + e]]: its second pivot is e, positive or negative, however small.
  auto near_singular = [](double e) {
    return from_dense((Eigen::Matrix2d() << 1.0, 1.0, 1.0, 1.0 + e).finished());
  };
  // A grid whose equation 20 has no stiffness: an empty row and column, an exact zero pivot.
  CscMatrix zero_row = frame_grid(3, 3, 0.5, 43);
  for (std::uint64_t j = 0; j < zero_row.ncols; ++j) {
    for (std::uint64_t p = zero_row.col_ptr[j]; p < zero_row.col_ptr[j + 1]; ++p) {
      if (j == 20 || zero_row.row_idx[p] == 20) zero_row.values[p] = 0.0;
    }
  }
  struct Row {
    const char* what;
    CscMatrix a;
    Inertia inertia;          // when it factors
    const char* singular;     // otherwise: the end of the refused pivot's text
  };
  const Row rows[] = {
      {"definite grid", frame_grid(9, 8, 0.5, 44), {0, 0, 432}, nullptr},
      {"definite dense", with_spectrum(std::vector<double>(70, 2.0), 45), {0, 0, 70}, nullptr},
      {"indefinite dense", with_spectrum(spread, 46), {30, 0, 60}, nullptr},
      {"indefinite small grid", small_indefinite,
       {count_negative(small_indefinite), 0, 54 - count_negative(small_indefinite)}, nullptr},
      {"indefinite grid", grid_indefinite,
       {count_negative(grid_indefinite), 0, 432 - count_negative(grid_indefinite)}, nullptr},
      {"near-singular, positive", near_singular(1e-12), {0, 0, 2}, nullptr},
      {"near-singular, negative", near_singular(-1e-12), {1, 0, 1}, nullptr},
      {"zero pivot by elimination", near_singular(0.0), {}, " of 2 (equation 1) is zero"},
      {"zero pivot of an empty equation", zero_row, {}, " of 54 (equation 20) is zero"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto own = SparseLdlt{}.factor(r.a);
    ASSERT_TRUE(own.has_value() || r.singular != nullptr);
    ASSERT_TRUE(own.has_value() == (r.singular == nullptr))
        << welv_solver::to_string(own.error());
    EXPECT_TRUE(!own.has_value() || own->symbolic.supernodal());
    if (own) {
      EXPECT_EQ(own->inertia(), r.inertia);
      const Eigen::MatrixXd b = random_rhs(r.a.nrows, 2, 47);
      Eigen::MatrixXd x = b;
      SparseLdlt{}.solve_in_place(*own, x);
      const Eigen::MatrixXd k = to_dense(r.a);  // backward error: near-singular ones included
      EXPECT_LT((k * x - b).norm() / (k.norm() * x.norm()), 1e-14);
    } else {
      EXPECT_EQ(own.error().kind, SolveError::Kind::Singular);
      EXPECT_TRUE(own.error().detail.starts_with(
          "LDLT pivot exactly zero or non-finite: pivot at elimination step "));
      EXPECT_TRUE(own.error().detail.ends_with(r.singular)) << own.error().detail;
    }
    auto column_analysis = SparseCholesky{}.symbolic(r.a);
    ASSERT_TRUE(column_analysis.has_value());
    if (column_analysis->supernodal()) continue;
    auto column = SparseLdlt{}.factor_with_symbolic(*column_analysis, r.a);
    ASSERT_EQ(column.has_value(), own.has_value());
    if (own) {
      const std::vector<double> d1 = own->d_values();
      const std::vector<double> d2 = column->d_values();
      ASSERT_EQ(d1.size(), d2.size());
      for (std::size_t k = 0; k < d1.size(); ++k) {
        EXPECT_NEAR(d1[k], d2[k], 1e-9 * std::abs(d2[k])) << "pivot " << k;
      }
    } else {
      EXPECT_EQ(own.error().detail, column.error().detail);
    }
  }
}

// A grid large enough for supernodes wider than a panel and updates taller than a block: the
// solve's residual and an inertia that no numbering changes show the factor; the bits do not
// depend on the threads offered to a threaded BLAS.
TEST(SparseLdlt, LargeIndefiniteGrid) {
  const CscMatrix a = frame_grid(45, 45, -10.0, 51);
  using IntSetter = void (*)(int);
  auto set_threads =
      reinterpret_cast<IntSetter>(welv_solver::blas_symbol("openblas_set_num_threads"));
  ASSERT_NE(set_threads, nullptr);
  auto f = SparseLdlt{}.factor(a);
  set_threads(static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
  auto g = SparseLdlt{}.factor(a);
  set_threads(1);
  ASSERT_TRUE(f.has_value()) << welv_solver::to_string(f.error());
  ASSERT_TRUE(g.has_value());
  EXPECT_TRUE(std::equal(f->values.view().begin(), f->values.view().end(),
                         g->values.view().begin(),
                         [](double x, double y) { return std::memcmp(&x, &y, 8) == 0; }));
  const Inertia in = f->inertia();
  EXPECT_GT(in.negative, 100u);
  EXPECT_EQ(in.zero, 0u);

  const Eigen::MatrixXd b = random_rhs(a.nrows, 3, 52);
  Eigen::MatrixXd x = b;
  SparseLdlt{}.solve_in_place(*f, x);
  Eigen::MatrixXd ax = Eigen::MatrixXd::Zero(a.nrows, 3);  // A·x from the lower triangle
  for (std::uint64_t j = 0; j < a.ncols; ++j) {
    for (std::uint64_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) {
      const std::uint64_t i = a.row_idx[p];
      if (i < j) continue;
      ax.row(i) += a.values[p] * x.row(j);
      if (i != j) ax.row(j) += a.values[p] * x.row(i);
    }
  }
  EXPECT_LT((ax - b).norm() / b.norm(), 1e-9);

  const std::uint64_t n = a.nrows;
  std::vector<Triplet> t;
  for (std::uint64_t j = 0; j < n; ++j) {
    for (std::uint64_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) {
      t.push_back({(a.row_idx[p] * 7919) % n, (j * 7919) % n, a.values[p]});
    }
  }
  auto shuffled = SparseLdlt{}.factor(build(n, t));
  ASSERT_TRUE(shuffled.has_value());
  EXPECT_EQ(shuffled->inertia(), in);
}

// A matrix with an entry the analysed pattern does not have is refused, not written beyond the
// supernode that owns its column.
TEST(SparseLdlt, EntryOutsideTheAnalysedPatternIsRefused) {
  const CscMatrix a = frame_grid(9, 8, 0.5, 53);
  auto f = SparseLdlt{}.factor(a);
  ASSERT_TRUE(f.has_value());
  std::vector<Triplet> t = frame_grid_triplets(9, 8, 0.5, 53);
  t.push_back({431, 0, 1e-3});  // opposite corners of the grid
  t.push_back({0, 431, 1e-3});
  const auto done = SparseLdlt{}.refactor(f->symbolic, *f, build(432, t));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, SolveError::Kind::Backend);
  EXPECT_EQ(done.error().detail,
            "numeric factorisation failed: the matrix has an entry outside the analysed pattern");
}

TEST(SparseCholesky, NearMechanismFactors) {
  // A tiny but positive pivot is accepted; the caller's residual gate judges it.
  Eigen::Matrix2d m;
  m << 1.0, 1.0, 1.0, 1.0 + 1e-14;
  auto f = SparseCholesky{}.factor(from_dense(m));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->values.view().empty(), false);
}

// Factorisations run on the calling thread: the sparse package must not start a
// worker team of its own (its supernodal kernels would otherwise spin threads
// that compete with the engine's pool).
TEST(SparseCholesky, SupernodalFactorStartsNoThreads) {
  auto thread_count = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  const CscMatrix a = frame_grid(60, 60, 0.5);
  const std::size_t before = thread_count();
  const SparseCholesky solver;
  auto f = solver.factor(a);
  ASSERT_TRUE(f.has_value()) << welv_solver::to_string(f.error());
  ASSERT_TRUE(f->symbolic.supernodal());
  EXPECT_EQ(thread_count(), before);
}

// The engine runs on the library of scipy-openblas32, loaded without a thread pool; a
// supernodal factorisation gives the caller back the library's thread count and the OpenMP
// runtime's active levels when someone raised them: both are held only while the engine is
// inside.
TEST(BlasUse, RunsOnItsOwnLibraryAndRestoresTheCallersSettings) {
  const welv_solver::BlasInfo info = welv_solver::blas_info();
  std::cout << "BLAS " << info.library << ", " << info.config << ", kernel " << info.core << "\n";
  EXPECT_NE(info.library.find("libscipy_openblas"), std::string::npos) << info.library;
  EXPECT_NE(info.config.find("OpenBLAS"), std::string::npos) << info.config;
  EXPECT_FALSE(info.core.empty());
  EXPECT_EQ(info.threads, 1);
  // The machine's BLAS is not in the process.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "openblas_get_config"), nullptr);

  using IntGetter = int (*)();
  using IntSetter = void (*)(int);
  auto get_threads =
      reinterpret_cast<IntGetter>(welv_solver::blas_symbol("openblas_get_num_threads"));
  auto set_threads =
      reinterpret_cast<IntSetter>(welv_solver::blas_symbol("openblas_set_num_threads"));
  ASSERT_NE(get_threads, nullptr);
  ASSERT_NE(set_threads, nullptr);
  set_threads(3);
  omp_set_max_active_levels(2);

  const CscMatrix a = frame_grid(30, 30, 0.5);
  auto f = SparseCholesky{}.factor(a);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(f->symbolic.supernodal());
  Eigen::MatrixXd x = random_rhs(a.nrows, 2, 9);
  SparseCholesky{}.solve_in_place(*f, x);

  EXPECT_EQ(get_threads(), 3);
  EXPECT_EQ(omp_get_max_active_levels(), 2);
  set_threads(1);
}

// The OpenMP active levels belong to each thread: a call that enters while another is inside
// holds its own thread's levels too, and each thread gets its own value back, whichever call
// leaves last.
TEST(BlasUse, EachThreadHoldsAndGetsBackItsOwnOpenMpLevels) {
  std::latch a_inside(1);
  std::latch b_done(1);
  int a_after = -1;
  int b_inside = -1;
  int b_after = -1;
  std::thread a([&] {
    omp_set_max_active_levels(3);
    {
      const welv_solver::BlasUse use;
      a_inside.count_down();
      b_done.wait();
    }
    a_after = omp_get_max_active_levels();
  });
  std::thread b([&] {
    a_inside.wait();
    omp_set_max_active_levels(2);
    {
      const welv_solver::BlasUse use;
      b_inside = omp_get_max_active_levels();
    }
    b_after = omp_get_max_active_levels();
    b_done.count_down();
  });
  a.join();
  b.join();
  EXPECT_EQ(b_inside, 0);
  EXPECT_EQ(b_after, 2);
  EXPECT_EQ(a_after, 3);
}

// Two supernodal factorisations at once, on two threads with the runtime's default levels,
// start no thread either: the one that enters second runs its parallel regions alone too.
TEST(SparseCholesky, TwoConcurrentSupernodalFactorsStartNoThreads) {
  auto thread_count = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  const CscMatrix a = frame_grid(60, 60, 0.5);
  std::latch started(3);
  std::latch go(1);
  std::latch factored(3);
  std::latch release(1);
  bool ok[2] = {false, false};
  auto work = [&](int i) {
    started.count_down();
    go.wait();
    auto f = SparseCholesky{}.factor(a);
    ok[i] = f.has_value() && f->symbolic.supernodal();
    factored.count_down();
    release.wait();  // alive until counted: a team it started would still be there
  };
  std::thread t0(work, 0);
  std::thread t1(work, 1);
  started.arrive_and_wait();
  const std::size_t before = thread_count();
  go.count_down();
  factored.arrive_and_wait();
  const std::size_t after = thread_count();
  release.count_down();
  t0.join();
  t1.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
  EXPECT_EQ(after, before);
}

namespace {

// Both numeric paths on one analysis of a frame-grid pattern, the indefinite solver's own
// (supernodal) and the Cholesky solver's: each factor records the path that made it, solves as
// that path solves whichever token asks, and a refactorisation by the other path lays out fresh
// storage rather than reading the other form's values.
TEST(SparseFactor, BothPathsOnOneAnalysisSolveWhicheverTokenAsks) {
  const CscMatrix a = build(6 * 6 * 5, frame_grid_triplets(6, 5, 2.0, 17));
  const Eigen::MatrixXd dense = to_dense(a);
  const Eigen::MatrixXd b = Eigen::MatrixXd::Random(a.nrows, 3);
  const Eigen::MatrixXd want = dense.ldlt().solve(b);
  const SparseCholesky chol;
  const SparseLdlt ldlt;
  for (const auto& analysis : {*ldlt.symbolic(a), *chol.symbolic(a)}) {
    const std::uint64_t before = welv_solver::symbolic_analyses_made();
    auto pd = chol.factor_with_symbolic(analysis, a);
    auto indefinite = ldlt.factor_with_symbolic(analysis, a);
    ASSERT_TRUE(pd && indefinite);
    EXPECT_EQ(welv_solver::symbolic_analyses_made(), before);
    EXPECT_EQ(pd->path, welv_solver::NumericPath::PositiveDefinite);
    EXPECT_EQ(indefinite->path, welv_solver::NumericPath::Indefinite);
    EXPECT_EQ(pd->symbolic.data, indefinite->symbolic.data);
    EXPECT_EQ(pd->inertia(), (Inertia{0, 0, a.nrows}));
    EXPECT_EQ(indefinite->inertia(), (Inertia{0, 0, a.nrows}));
    for (const welv_solver::SparseFactor* f : {&*pd, &*indefinite}) {
      Eigen::MatrixXd x1 = b;
      chol.solve_in_place(*f, x1);
      Eigen::MatrixXd x2 = b;
      ldlt.solve_in_place(*f, x2);
      Eigen::MatrixXd x3 = b;
      welv_solver::solve_over(*f, x3);
      EXPECT_LE((x1 - want).cwiseAbs().maxCoeff(), 1e-9 * want.cwiseAbs().maxCoeff());
      EXPECT_EQ(x1, x2);
      EXPECT_EQ(x1, x3);
    }
    // The same factor object refactored by the other path, then back.
    welv_solver::SparseFactor f = *pd;
    ASSERT_TRUE(ldlt.refactor(analysis, f, a));
    EXPECT_EQ(f.path, welv_solver::NumericPath::Indefinite);
    EXPECT_EQ(f.d_values(), indefinite->d_values());
    ASSERT_TRUE(chol.refactor(analysis, f, a));
    EXPECT_EQ(f.path, welv_solver::NumericPath::PositiveDefinite);
    EXPECT_EQ(f.d_values(), pd->d_values());
  }
}

}  // namespace
