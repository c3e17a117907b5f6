// The probe of a factor: what it refuses and with which text, that it measures the same in any
// units, the residual in twice the precision it and the refinement rely on, and the refinement
// by conjugate gradients.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include "analysis/base/conjugate_refinement.hpp"
#include "analysis/base/mechanism.hpp"
#include "solver/cholesky.hpp"
#include "solver/compensated_residual.hpp"
#include "solver/csc_matrix.hpp"
#include "solver/factor.hpp"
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

// The entry (i, j) of `a` as stored, 0 where none is.
double entry(const ws::CscMatrix& a, std::uint64_t i, std::uint64_t j) {
  for (std::uint64_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) {
    if (a.row_idx[p] == i) return a.values[p];
  }
  return 0.0;
}

// The square roots of the diagonal of `a` (the scale of each DOF) and the probe's load on every
// DOF, as the probe makes them (mechanism.cpp).
std::vector<double> root_diagonal(const ws::CscMatrix& a) {
  std::vector<double> w = ws::csc_diagonal(a);
  for (double& v : w) v = std::sqrt(std::abs(v));
  return w;
}
std::vector<double> probe_load(const std::vector<double>& w) {
  std::vector<double> f(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    f[i] = (1.0 + std::fmod(static_cast<double>(i) * 0.6180339887498949, 1.0)) * w[i];
  }
  return f;
}

// The solution of a tridiagonal system, the matrix as stored and the load as given, by an
// elimination in long double: its error (about cond * 5e-20) is far below that of a solve in
// doubles, whose error it measures.
std::vector<long double> solved_in_extended_precision(const ws::CscMatrix& a,
                                                      const std::vector<double>& f) {
  const std::size_t n = f.size();
  std::vector<long double> d(n);
  std::vector<long double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    d[i] = entry(a, i, i);
    y[i] = f[i];
    if (i > 0) {
      const long double l = entry(a, i, i - 1) / d[i - 1];
      d[i] -= l * entry(a, i - 1, i);
      y[i] -= l * y[i - 1];
    }
  }
  std::vector<long double> x(n);
  for (std::size_t i = n; i-- > 0;) {
    long double v = y[i];
    if (i + 1 < n) v -= entry(a, i, i + 1) * x[i + 1];
    x[i] = v / d[i];
  }
  return x;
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
  // A refusal, no solution given: nothing said of one.
  const char* mechanism =
      "under-restrained model (a load on every free DOF meets a stiffness of 1.00e-17 of the "
      "diagonal stiffness it moves, below 1e-13: a mechanism that rounding lets factor; support "
      "or connect the DOF it moves most)";
  const Row rows[] = {
      {"a structure", 1e-8, 1e-15, 0.0, false, "(answered)"},
      {"a structure held by springs", 1e-8, 1e-9, 0.0, true, "(answered)"},
      {"a wide spread that converges", 3e-15, 4e-14, 1e-13, false, "(answered)"},
      {"a wide spread that converges slowly", 1e-14, 3e-2, 3e-2, false, "(answered)"},
      {"a mechanism", 1e-17, 1.0, 1.0, false, mechanism},
      {"a mechanism whose first correction is small", 1e-17, 1e-5, 1.0, false, mechanism},
      {"a mechanism whose correction converges", 1e-17, 1e-3, 1e-3, false, mechanism},
      {"held by a spring far softer than the beam", 1.5e-14, 2e-3, 2e-3, true,
       "under-restrained model (a load on every free DOF meets a stiffness of 1.50e-14 of the "
       "diagonal stiffness it moves, below 1e-13, held only by elastic supports far softer than "
       "the structure; support the DOF it moves most or give its springs a realistic "
       "stiffness)"},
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
  // A long chain held by weak springs, its share below kShareOfAPlainSolve, so that the probe
  // measures the accuracy of a plain solve (about 2e-11 here); and the same chain with its DOFs
  // counted in units a thousand times apart. In each system the accuracy is the error the plain
  // solve of that system makes, against a solve in extended precision of the same stored matrix
  // and load, in the norm of the diagonal. The share and the DOF moved most do not move beyond
  // what the rounding of the stored entries in the second system moves the solution: cond eps,
  // the chain's condition 4 / (pi / (2 n + 1))^2 in closed form (6.5e6).
  const std::size_t n = 4000;
  std::vector<double> unit(n, 1.0);
  std::vector<double> mixed(n);
  for (std::size_t i = 0; i < n; ++i) mixed[i] = i % 2 ? 1e3 : 1e-3;
  const ws::SparseCholesky cholesky;
  std::vector<wa::FactorProbe> probes;
  for (const auto& scale : {unit, mixed}) {
    const ws::CscMatrix k = chain(n, 1e-9, scale);
    auto f = cholesky.factor(k);
    ASSERT_TRUE(f);
    const wa::FactorProbe& probe = probes.emplace_back(wa::probe_factor(*f, k));
    ASSERT_LT(probe.share, wa::kShareOfAPlainSolve);
    const std::vector<double> w = root_diagonal(k);
    std::vector<double> x = probe_load(w);
    const std::vector<long double> exact = solved_in_extended_precision(k, x);
    ws::solve_in_place(*f, Eigen::Map<Eigen::MatrixXd>(x.data(), static_cast<Eigen::Index>(n), 1));
    long double error2 = 0.0L;
    long double size2 = 0.0L;
    for (std::size_t i = 0; i < n; ++i) {
      const long double e = w[i] * (x[i] - exact[i]);
      const long double v = w[i] * exact[i];
      error2 += e * e;
      size2 += v * v;
    }
    const auto error = static_cast<double>(std::sqrt(error2 / size2));
    ASSERT_GT(error, 1e-13);  // a plain solve loses digits here: there is something to measure
    EXPECT_NEAR(probe.accuracy, error, 0.01 * error);
  }
  const double cond = 4.0 / std::pow(std::numbers::pi / (2.0 * n + 1.0), 2);
  const double eps = std::numeric_limits<double>::epsilon();
  EXPECT_NEAR(probes[1].share, probes[0].share, 4.0 * cond * eps * probes[0].share);
  EXPECT_EQ(probes[1].equation, probes[0].equation);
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

TEST(CompensatedResidual, ExactToItsOwnSizeWhereProductsRound) {
  // A chain whose entries and displacements are not short binary fractions, so that every
  // product rounds, and loads that are A x rounded to doubles: the residual is the rounding of
  // the loads, about eps of the products it cancels. Summed in twice the precision it is exact to
  // eps of its own size and eps^2 of the products; the exact value is summed in quadruple
  // precision, in which the product of two doubles is exact. Without the products' rounding
  // errors (the fused multiply-add) it is wrong by about eps of the products, as large as itself.
  const std::size_t n = 60;
  std::vector<ws::Triplet> t;
  for (std::size_t i = 0; i < n; ++i) {
    t.push_back({i, i, 2.0 + 1.0 / (3.0 + static_cast<double>(i))});
    if (i + 1 < n) {
      const double off = -(1.0 / 3.0 + static_cast<double>(i) / 7.0);
      t.push_back({i, i + 1, off});
      t.push_back({i + 1, i, off});
    }
  }
  const ws::CscMatrix a = matrix(n, t);
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = std::sqrt(2.0 + static_cast<double>(i)) / 3.0;
  std::vector<__float128> ax(n, 0);
  std::vector<double> products(n, 0.0);  // the sum of |a_ij x_j| of each row
  for (std::size_t j = 0; j < n; ++j) {
    for (std::uint64_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) {
      const std::uint64_t i = a.row_idx[p];
      ax[i] += static_cast<__float128>(a.values[p]) * static_cast<__float128>(x[j]);
      products[i] += std::abs(a.values[p] * x[j]);
    }
  }
  std::vector<double> f(n);
  for (std::size_t i = 0; i < n; ++i) f[i] = static_cast<double>(ax[i]);
  std::vector<double> r(n);
  ws::compensated_residual(a, x, f, r);
  const double eps = std::numeric_limits<double>::epsilon();
  std::size_t cancelled = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto exact = static_cast<double>(static_cast<__float128>(f[i]) - ax[i]);
    if (exact != 0.0) ++cancelled;
    EXPECT_LE(std::abs(r[i] - exact), 2.0 * eps * std::abs(exact) + 4.0 * eps * eps * products[i])
        << "row " << i << ": " << r[i] << " against " << exact;
  }
  EXPECT_GT(cancelled, n / 2);  // most rows leave a residual to get right
}

// Conjugate gradients preconditioned by a factor whose error as a solver exceeds the solution
// itself (the factor of 0.4 K, three of its diagonal entries three times larger: F^-1 K is 2.5
// but along a few directions) converge to the chain's solution in a few steps, where steps of
// the factor alone, x += F^-1 (f - K x), grow without bound: the spectrum of F^-1 K reaches past
// 2. So does a factor whose rounding a system of units realises along a few directions.
TEST(ConjugateRefinement, ConvergesWhereTheFactorsStepsDiverge) {
  const std::size_t n = 60;
  const std::vector<double> unit(n, 1.0);
  const ws::CscMatrix k = chain(n, 1e-3, unit);
  std::vector<ws::Triplet> t;
  for (std::uint64_t j = 0; j < n; ++j) {
    for (std::uint64_t p = k.col_ptr[j]; p < k.col_ptr[j + 1]; ++p) {
      const std::uint64_t i = k.row_idx[p];
      const bool raised = i == j && (i == 10 || i == 30 || i == 50);
      t.push_back({i, j, k.values[p] * (raised ? 1.2 : 0.4)});
    }
  }
  auto factor = ws::SparseCholesky{}.factor(matrix(n, t));
  ASSERT_TRUE(factor.has_value());
  const std::vector<double> w = root_diagonal(k);
  const std::vector<double> f = probe_load(w);
  const std::vector<long double> exact = solved_in_extended_precision(k, f);
  const auto residual = [&](std::span<const double> u, std::span<const double> load,
                            std::span<double> r) { ws::compensated_residual(k, u, load, r); };
  const auto error = [&](const std::vector<double>& u) {
    long double e = 0.0L;
    long double size = 0.0L;
    for (std::size_t i = 0; i < n; ++i) {
      e = std::max(e, std::abs(static_cast<long double>(u[i]) - exact[i]));
      size = std::max(size, std::abs(exact[i]));
    }
    return static_cast<double>(e / size);
  };
  std::vector<double> plain = f;
  ws::solve_in_place(*factor, Eigen::Map<Eigen::MatrixXd>(plain.data(), n, 1));
  // The factor's own steps, from its plain solve: further off after 30 than at the start.
  std::vector<double> stepped = plain;
  for (int step = 0; step < 30; ++step) {
    std::vector<double> d(n);
    residual(stepped, f, d);
    ws::solve_in_place(*factor, Eigen::Map<Eigen::MatrixXd>(d.data(), n, 1));
    for (std::size_t i = 0; i < n; ++i) stepped[i] += d[i];
  }
  EXPECT_GT(error(stepped), error(plain));
  std::vector<double> refined = plain;
  const wa::ConjugateRefinement cg =
      wa::refine_by_conjugate_gradients(*factor, residual, w, f, refined, {1e-13, 30});
  EXPECT_TRUE(cg.converged);
  EXPECT_GT(cg.first, 0.1);
  // The chain's condition (about 4 n^2 / ground) times eps bounds what doubles keep of it.
  EXPECT_LT(error(refined), 1e-9);
}
