// The adjustment optimiser: closed-form optima for the three norms, multipliers and their
// signs, infeasibility reports, the optimality check, the caps and the error texts.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "optim/reglage_optim.hpp"

namespace {

using namespace welv_optim;
using Tag = ConstraintRef::Tag;

// Inequality rows read a·x <= b, so a lower bound goes in with both sides negated: x >= 2 is
// passed as {-1}, -2. Equality rows keep their natural sign. The tag and index only label the row,
// and they are what an infeasibility message prints.
LinRow row(Tag tag, std::size_t index, std::vector<double> a, double b) {
  return {{tag, index}, std::move(a), b};
}

// The size is taken before w is moved from. Reading w.size() inside the return list would come
// after the move, because braced initialisers run left to right, and n would no longer match the
// weights.
OptimProblem problem(std::vector<double> w, std::vector<LinRow> eq, std::vector<LinRow> ineq) {
  const std::size_t n = w.size();
  return {std::move(w), std::move(eq), std::move(ineq), n};
}

// Turns either outcome into text, so an unexpected success shows up as a plain mismatch against
// "solved" instead of calling error() on a result that holds a value, which is undefined.
std::string error_text(const std::expected<OptimSolution, OptimError>& r) {
  return r ? std::string("solved") : message(r.error());
}

TEST(ReglageOptim, ClosedFormOptima) {
  struct Case {
    const char* what;
    OptimProblem p;
    ObjectiveNorm norm;
    std::vector<double> x;
    double objective;
    std::vector<double> eq_mult;    // empty: not checked
    std::vector<double> ineq_mult;  // empty: not checked
  };
  const std::vector<Case> cases = {
      {"L2, weights (1, 2), x0 + x1 = 1",
       problem({1, 2}, {row(Tag::TargetEquality, 0, {1, 1}, 1)}, {}), ObjectiveNorm::L2,
       {0.8, 0.2}, 0.8, {-1.6}, {}},
      {"L2, one lower bound -x <= -2",
       problem({1}, {}, {row(Tag::UnknownLower, 0, {-1}, -2)}), ObjectiveNorm::L2, {2.0}, 4.0,
       {}, {4.0}},
      {"L2, weight 2, x = 3", problem({2}, {row(Tag::TargetEquality, 0, {1}, 3)}, {}),
       ObjectiveNorm::L2, {3.0}, 36.0, {-24.0}, {}},
      {"L2, no rows", problem({1, 3}, {}, {}), ObjectiveNorm::L2, {0, 0}, 0.0, {}, {}},
      {"Linf, x0 - x1 = 2", problem({1, 1}, {row(Tag::TargetEquality, 0, {1, -1}, 2)}, {}),
       ObjectiveNorm::Linf, {1.0, -1.0}, 1.0, {}, {}},
      {"L1, weights (1, 2), x0 + x1 = 1",
       problem({1, 2}, {row(Tag::TargetEquality, 0, {1, 1}, 1)}, {}), ObjectiveNorm::L1,
       {1.0, 0.0}, 1.0, {-1.0}, {}},
      {"Linf, weights (1, 2), x0 + x1 = 1",
       problem({1, 2}, {row(Tag::TargetEquality, 0, {1, 1}, 1)}, {}), ObjectiveNorm::Linf,
       {2.0 / 3.0, 1.0 / 3.0}, 2.0 / 3.0, {}, {}},
      {"L1, x = -3 (row negated in the encoding)",
       problem({1}, {row(Tag::TargetEquality, 0, {1}, -3)}, {}), ObjectiveNorm::L1, {-3.0}, 3.0,
       {1.0}, {}},
      {"L1, a range x <= 4 not binding and x >= 1 binding",
       problem({1}, {}, {row(Tag::TargetUpper, 0, {1}, 4), row(Tag::TargetLower, 0, {-1}, -1)}),
       ObjectiveNorm::L1, {1.0}, 1.0, {}, {0.0, 1.0}},
      {"L2, scaled row 10 x0 + 10 x1 = 10, weights x10",
       problem({10, 20}, {row(Tag::TargetEquality, 0, {10, 10}, 10)}, {}), ObjectiveNorm::L2,
       {0.8, 0.2}, 80.0, {-16.0}, {}},
      {"Linf, weights x5 scale the objective by 5",
       problem({5, 10}, {row(Tag::TargetEquality, 0, {1, 1}, 1)}, {}), ObjectiveNorm::Linf,
       {2.0 / 3.0, 1.0 / 3.0}, 10.0 / 3.0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = solve(c.p, c.norm);
    // Must be a fatal assertion, since every later line reads through r. The message operand is
    // evaluated only when the assertion fails, so error() is not called on a solved result.
    ASSERT_TRUE(r.has_value()) << message(r.error());
    ASSERT_EQ(r->x.size(), c.x.size());
    for (std::size_t i = 0; i < c.x.size(); ++i) EXPECT_NEAR(r->x[i], c.x[i], 1e-9);
    EXPECT_NEAR(r->objective, c.objective, 1e-9);
    // The loop runs over the expected list, so an empty list checks nothing. Entries match by
    // position: multiplier k belongs to equality row k as it was passed in.
    for (std::size_t k = 0; k < c.eq_mult.size(); ++k) {
      EXPECT_NEAR(r->eq_multipliers[k], c.eq_mult[k], 1e-9);
    }
    for (std::size_t j = 0; j < c.ineq_mult.size(); ++j) {
      EXPECT_NEAR(r->ineq_multipliers[j], c.ineq_mult[j], 1e-9);
    }
    for (double v : r->kkt) EXPECT_LE(v, 1e-9);
  }
}

TEST(ReglageOptim, BoxAndRangesAgreeAcrossNorms) {
  // Three unknowns, a sum target, a range on x0 - x2 and bounds: each norm's optimum is
  // checked against its optimality conditions by the solver; here it must also be feasible
  // and no worse than a few feasible points.
  const OptimProblem p = problem(
      {1, 2, 4},
      {row(Tag::TargetEquality, 0, {1, 1, 1}, 3)},
      {row(Tag::TargetUpper, 1, {1, 0, -1}, 1), row(Tag::TargetLower, 1, {-1, 0, 1}, 0.5),
       row(Tag::UnknownUpper, 0, {1, 0, 0}, 1.5), row(Tag::UnknownLower, 2, {0, 0, -1}, 0)});
  // Each point sums to 3, keeps x0 - x2 within [-0.5, 1], and has x0 <= 1.5 and x2 >= 0. A point
  // added here must meet all of these, or the solver could rightly do worse than it. The first
  // point, for example, costs 1.5 + 2 + 2 = 5.5 under L1, 2.25 + 4 + 4 = 10.25 under L2 and 2
  // under Linf.
  const std::vector<std::vector<double>> feasible = {{1.5, 1.0, 0.5}, {1.0, 1.5, 0.5},
                                                     {1.2, 1.2, 0.6}, {0.5, 2.0, 0.5}};
  for (ObjectiveNorm norm : {ObjectiveNorm::L1, ObjectiveNorm::L2, ObjectiveNorm::Linf}) {
    auto r = solve(p, norm);
    ASSERT_TRUE(r.has_value()) << message(r.error());
    // Recomputes the objective independently of the solver: a sum of weighted magnitudes for L1, a
    // sum of their squares for L2, the largest one for Linf. It has to keep the solver's own
    // scaling, or the comparison with r->objective fails.
    auto f = [&](const std::vector<double>& x) {
      double s = 0.0;
      for (std::size_t i = 0; i < 3; ++i) {
        const double v = p.weights[i] * std::abs(x[i]);
        s = norm == ObjectiveNorm::L1 ? s + v : norm == ObjectiveNorm::L2 ? s + v * v
                                                                          : std::max(s, v);
      }
      return s;
    };
    EXPECT_NEAR(r->objective, f(r->x), 1e-9);
    for (const auto& x : feasible) EXPECT_LE(r->objective, f(x) + 1e-9);
    EXPECT_NEAR(r->x[0] + r->x[1] + r->x[2], 3.0, 1e-9);
    EXPECT_LE(r->x[0], 1.5 + 1e-9);
    // With rows written as a·x <= b, a minimum needs non-negative inequality multipliers; the
    // small margin admits rounding around zero on rows that do not bind.
    for (double mu : r->ineq_multipliers) EXPECT_GE(mu, -1e-9);
  }
}

// Only rows that cannot be met are named, not the whole conflicting set. With x = 1 and x = 2, the
// first row is satisfied by x = 1 and the second is left short by 1, so target 1 alone is
// reported. An all-zero row offends by itself, since no choice of x changes 0 = 5 or 0 <= -1. The
// text must be the same under all three norms because feasibility does not depend on the
// objective.
TEST(ReglageOptim, InfeasibleSetsNameTheirRows) {
  struct Case {
    const char* what;
    OptimProblem p;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"all-zero equality with rhs 5",
       problem({1}, {row(Tag::TargetEquality, 3, {0}, 5)}, {}),
       "infeasible constraint set; offending: target 3 (equality)"},
      {"all-zero inequality 0 <= -1",
       problem({1}, {}, {row(Tag::TargetUpper, 2, {0}, -1)}),
       "infeasible constraint set; offending: target 2 (upper range side)"},
      {"both all-zero kinds: equalities listed first",
       problem({1}, {row(Tag::TargetEquality, 1, {0}, -1)},
               {row(Tag::UnknownUpper, 0, {0}, -1)}),
       "infeasible constraint set; offending: target 1 (equality), unknown 0 (upper bound)"},
      {"x <= 1 and -x <= -2: the lower bound's artificial stays positive",
       problem({1}, {}, {row(Tag::UnknownUpper, 0, {1}, 1), row(Tag::UnknownLower, 0, {-1}, -2)}),
       "infeasible constraint set; offending: unknown 0 (lower bound)"},
      {"contradicting equalities x = 1 and x = 2",
       problem({1}, {row(Tag::TargetEquality, 0, {1}, 1), row(Tag::TargetEquality, 1, {1}, 2)},
               {}),
       "infeasible constraint set; offending: target 1 (equality)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (ObjectiveNorm norm : {ObjectiveNorm::L1, ObjectiveNorm::L2, ObjectiveNorm::Linf}) {
      EXPECT_EQ(error_text(solve(c.p, norm)), c.text);
    }
  }
}

// A zero row whose right-hand side is within tolerance, such as 0 = 1e-12, is no contradiction,
// unlike 0 = 5. Dropped rows still keep their place in the multiplier vectors with an exact 0, so
// the remaining bound x >= 2 is found at index 1 with μ = 4, not shifted to index 0.
TEST(ReglageOptim, NearZeroRowsAreDropped) {
  const OptimProblem p = problem({1}, {row(Tag::TargetEquality, 3, {0}, 1e-12)},
                                 {row(Tag::TargetUpper, 0, {0}, 1), row(Tag::UnknownLower, 0,
                                                                         {-1}, -2)});
  auto r = solve(p, ObjectiveNorm::L2);
  ASSERT_TRUE(r.has_value()) << message(r.error());
  EXPECT_NEAR(r->x[0], 2.0, 1e-12);
  EXPECT_EQ(r->eq_multipliers, std::vector<double>{0.0});
  EXPECT_EQ(r->ineq_multipliers[0], 0.0);
  EXPECT_NEAR(r->ineq_multipliers[1], 4.0, 1e-9);
}

TEST(ReglageOptim, CorruptedCandidateFailsTheCheck) {
  NormRows rows;
  rows.eq.push_back(row(Tag::TargetEquality, 0, {1, 1}, 1));
  rows.ineq.push_back(row(Tag::UnknownLower, 0, {-1, 0}, 0));
  const std::vector<double> x = {0.8, 0.2};
  // The gradient 2w²x for weights (1, 2) at x = (0.8, 0.2). It is passed in separately and stays
  // fixed when a case changes x, so those cases break primal feasibility without also disturbing
  // stationarity.
  const std::vector<double> g = {1.6, 1.6};
  auto good = check_kkt(x, g, rows, 1.6, {-1.6}, {0.0});
  ASSERT_TRUE(good.has_value());
  struct Case {
    std::vector<double> x, lambda, mu;
    const char* condition;
  };
  // Each case spoils one input of the valid candidate. λ = -1.5 leaves 0.1 in the gradient
  // balance; (0.8, 0.3) sums to 1.1; (-0.5, 1.5) keeps the sum but breaks x0 >= 0. In the last, μ
  // = -0.5 is also a wrong sign, but it leaves 1.6 - 1.6 + 0.5 = 0.5 unbalanced, and the expected
  // name fixes that stationarity is reported ahead of dual feasibility.
  const std::vector<Case> cases = {
      {{0.8, 0.2}, {-1.5}, {0.0}, "stationarity"},
      {{0.8, 0.3}, {-1.6}, {0.0}, "primal feasibility"},
      {{-0.5, 1.5}, {-1.6}, {0.0}, "primal feasibility"},
      {{0.8, 0.2}, {-1.6}, {-0.5}, "stationarity"},
  };
  for (const Case& c : cases) {
    auto r = check_kkt(c.x, g, rows, 1.6, c.lambda, c.mu);
    ASSERT_FALSE(r.has_value());
    // std::get throws if the error holds another alternative, so a wrong kind of error fails the
    // test too.
    const auto& v = std::get<OptimError::KktViolated>(r.error().kind);
    EXPECT_EQ(v.condition, c.condition);
  }
  // A negative multiplier balanced in the gradient fails dual feasibility; a positive one on
  // a slack row fails complementary slackness.
  auto dual = check_kkt({0.0, 1.0}, {1.1, 1.6}, rows, 1.6, {-1.6}, {-0.5});
  ASSERT_FALSE(dual.has_value());
  EXPECT_EQ(message(dual.error()),
            "KKT invariant violated at the candidate solution: dual feasibility residual "
            "3.125e-1 > 1.0e-9 (solver bug \u2014 hard error by construction)");
  // Here 2.1 - 1.6 - 0.5 = 0 keeps stationarity, and μ = 0.5 has the right sign, but x0 = 0.8
  // leaves the bound slack, so the product of multiplier and slack is not zero.
  auto comp = check_kkt(x, {2.1, 1.6}, rows, 1.6, {-1.6}, {0.5});
  ASSERT_FALSE(comp.has_value());
  EXPECT_EQ(std::get<OptimError::KktViolated>(comp.error().kind).condition,
            "complementary slackness");
  // Every ordered comparison with NaN is false, so a check that only asked whether a residual
  // exceeds its tolerance would let this candidate through. The NaN must be refused.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto bad = check_kkt({nan, 0.2}, g, rows, 1.6, {-1.6}, {0.0});
  ASSERT_FALSE(bad.has_value());
}

TEST(ReglageOptim, SimplexEdgeCases) {
  // No rows: feasible, all zero.
  auto empty = simplex(encode_lp({}, 2, LpObjective::L1, {1, 1}));
  ASSERT_TRUE(empty.has_value());
  // Each unknown is split as x = x+ - x- with both parts non-negative, so two unknowns give four
  // entries.
  EXPECT_EQ(empty->z, std::vector<double>(4, 0.0));
  EXPECT_EQ(empty->objective, 0.0);
  // x = -3 under L1: the row is negated, z = (0, 3), objective 3.
  NormRows rows;
  rows.eq.push_back(row(Tag::TargetEquality, 0, {1}, -3));
  const StandardLp lp = encode_lp(rows, 1, LpObjective::L1, {1});
  // A negative right-hand side is turned positive by negating the whole row: x+ - x- = -3 becomes
  // -x+ + x- = 3.
  EXPECT_EQ(lp.rows[0], (std::vector<double>{-1, 1}));
  EXPECT_EQ(lp.rhs[0], 3.0);
  auto r = simplex(lp);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->z, (std::vector<double>{0, 3}));
  EXPECT_EQ(r->objective, 3.0);
  // The Linf layout: x+, x-, t, slacks, norm slacks.
  NormRows one;
  one.ineq.push_back(row(Tag::TargetUpper, 0, {1, 2}, 1));
  const StandardLp inf = encode_lp(one, 2, LpObjective::Linf, {1, 0.5});
  // One inequality plus two norm rows for each of the two unknowns makes 5 rows. The columns are 2
  // + 2 for the split unknowns, 1 for t, 1 slack and 4 norm slacks, 10 in all. These sizes are
  // asserted first because the lines below index into them.
  ASSERT_EQ(inf.rows.size(), 5u);
  ASSERT_EQ(inf.cost.size(), 10u);
  EXPECT_EQ(inf.rows[0], (std::vector<double>{1, 2, -1, -2, 0, 1, 0, 0, 0, 0}));
  // The upper norm row for x1, 0.5·x1 - t + slack = 0, which says w·x1 <= t. The next row is its
  // mirror, -w·x1 <= t, so together they hold |w·x1| <= t.
  EXPECT_EQ(inf.rows[3], (std::vector<double>{0, 0.5, 0, -0.5, -1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(inf.rows[4], (std::vector<double>{0, -0.5, 0, 0.5, -1, 0, 0, 0, 0, 1}));
  // Norm rows carry a bound tag with the index of their unknown, so the mirrored row of x1 is
  // labelled as its lower side.
  EXPECT_EQ(inf.origins[4], (ConstraintRef{Tag::UnknownLower, 1}));
  EXPECT_EQ(inf.cost[4], 1.0);
}

TEST(ReglageOptim, CapsAndTexts) {
  // The caps are pinned as literal numbers, so changing how they are computed needs a matching
  // change here.
  EXPECT_EQ(qp_solve_cap(2, 1, 1), 250u);
  EXPECT_EQ(simplex_pivot_cap(2, 4), 1000u);
  EXPECT_EQ(simplex_pivot_cap(3, 6), 1400u);
  EXPECT_EQ(message({OptimError::PivotCap{"QP active set", 250}}),
            "QP active set: pivot cap hit after 250 iterations");
  EXPECT_EQ(message({OptimError::PivotCap{"simplex phase 2", 1400}}),
            "simplex phase 2: pivot cap hit after 1400 iterations");
  EXPECT_EQ(message({OptimError::SingularKkt{"QP working-set KKT system"}}),
            "singular KKT system in QP working-set KKT system");
  // Pins the number format as well as the wording: the exponent has no padding (e-8, not e-08),
  // and a whole mantissa keeps one decimal, as in 1.0e-9.
  EXPECT_EQ(message({OptimError::KktViolated{"stationarity", 1.234e-8, 1e-9}}),
            "KKT invariant violated at the candidate solution: stationarity residual 1.234e-8 "
            "> 1.0e-9 (solver bug \u2014 hard error by construction)");
  // Two identical equality rows make the working-set system singular.
  const OptimProblem dup = problem({1, 1}, {row(Tag::TargetEquality, 0, {1, 1}, 1),
                                            row(Tag::TargetEquality, 1, {1, 1}, 1)}, {});
  EXPECT_EQ(error_text(solve(dup, ObjectiveNorm::L2)),
            "singular KKT system in QP working-set KKT system");
}

}  // namespace

namespace {

using welv_optim::LinRow;
using welv_optim::ObjectiveNorm;
using welv_optim::OptimProblem;
using welv_optim::solve;
using welv_optim::message;
using CTag = welv_optim::ConstraintRef::Tag;

TEST(ReglageOptim, BadlyScaledAndNearlyCollinearUnknowns) {
  // Two equality targets on two unknowns: columns a = (1, 2) and b = a + eps·(1, -1), the second
  // measured in units `scale` times too large. The point x* = (2, -3 / scale) is unique; every
  // norm must return it to the accuracy the conditioning allows, or, where the columns are
  // dependent at the rank tolerance, all three refuse the problem as singular.
  struct Case {
    double scale;
    double eps;
    bool solvable;
  };
  std::vector<Case> cases;
  for (double scale : {1.0, 1e3, 1e6}) {
    for (double eps : {1e-3, 1e-6, 1e-8}) cases.push_back({scale, eps, true});
    // The determinant of the two rows is -3·eps·scale, so eps alone decides how close they are to
    // dependent. The refusal must come at every scale, which a rank test on absolute sizes would
    // not give.
    cases.push_back({scale, 1e-13, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", eps " << c.eps);
    const double x0 = 2.0;
    const double x1 = -3.0 / c.scale;
    const std::vector<double> b0 = {1.0 * c.scale, (1.0 + c.eps) * c.scale};
    const std::vector<double> b1 = {2.0 * c.scale, (2.0 - c.eps) * c.scale};
    OptimProblem p;
    p.n = 2;
    p.weights = {1.0, 1.0};
    for (std::size_t k = 0; k < 2; ++k) {
      const std::vector<double> a = {k == 0 ? 1.0 : 2.0, k == 0 ? b0[1] : b1[1]};
      // The right-hand side is computed from x*, so the rows are consistent by construction. At
      // scale 1 they come to -1 - 3·eps and -2 + 3·eps.
      p.eq.push_back({{CTag::TargetEquality, k}, a, a[0] * x0 + a[1] * x1});
    }
    for (ObjectiveNorm norm : {ObjectiveNorm::L1, ObjectiveNorm::L2, ObjectiveNorm::Linf}) {
      SCOPED_TRACE(testing::Message() << "norm " << static_cast<int>(norm));
      auto r = solve(p, norm);
      if (!c.solvable) {
        ASSERT_FALSE(r.has_value());
        // rfind with position 0 is a prefix test. The rest of the message names the system that
        // was singular, which is left free to differ between norms.
        EXPECT_EQ(message(r.error()).rfind("singular KKT system in ", 0), 0u)
            << message(r.error());
        continue;
      }
      // A non-fatal check followed by a skip, so one failing combination does not hide the results
      // of the remaining norms, scales and eps values.
      EXPECT_TRUE(r.has_value()) << message(r.error());
      if (!r) continue;
      // The allowed error grows as the columns approach each other: 1e-11 at eps = 1e-3, 1e-6 at
      // eps = 1e-8. The factors 2 and 3 below are the sizes of x0 and of x1 · scale, which makes
      // the tolerance relative.
      const double tol = 1e-14 / c.eps;
      EXPECT_NEAR(r->x[0], x0, tol * 2.0);
      EXPECT_NEAR(r->x[1] * c.scale, x1 * c.scale, tol * 3.0);
      // The rows must hold tightly whatever eps is. Near-dependence may let x drift along the
      // direction the rows barely see, but it does not excuse missing the targets. The loop
      // variable hides the helper function row inside this body.
      for (const LinRow& row : p.eq) {
        const double y = row.coeffs[0] * r->x[0] + row.coeffs[1] * r->x[1];
        EXPECT_LE(std::abs(y - row.rhs), 1e-12 * (std::abs(row.rhs) + 1.0));
      }
      for (double v : r->kkt) EXPECT_LE(v, 1e-9);
    }
  }
}

}  // namespace

namespace {

TEST(ReglageOptim, DegenerateVertexTerminatesUnderEveryNorm) {
  // Twelve lower bounds a_k·x >= a_k·(1, 1) all pass through (1, 1), which is the optimum:
  // a vertex with far more active rows than unknowns, where pivoting and working-set changes
  // can cycle without moving.
  using welv_optim::ConstraintRef;
  OptimProblem p;
  p.n = 2;
  p.weights = {1.0, 1.0};
  for (std::size_t k = 0; k < 12; ++k) {
    // t runs evenly from 0.1 to 0.9, symmetric about 0.5. Each row says t·x0 + (1 - t)·x1 >= 1,
    // since both sides are stored negated and a[0] + a[1] is -1. Rows t and 1 - t average to x0 +
    // x1 >= 2, which is why (1, 1) is optimal under all three norms.
    const double t = 0.1 + 0.8 * static_cast<double>(k) / 11.0;  // directions in the first quadrant
    const std::vector<double> a = {-t, -(1.0 - t)};
    p.ineq.push_back({{ConstraintRef::Tag::TargetLower, k}, a, a[0] + a[1]});
  }
  for (ObjectiveNorm norm : {ObjectiveNorm::L1, ObjectiveNorm::L2, ObjectiveNorm::Linf}) {
    auto r = solve(p, norm);
    ASSERT_TRUE(r.has_value()) << message(r.error());
    EXPECT_NEAR(r->x[0], 1.0, 1e-9);
    EXPECT_NEAR(r->x[1], 1.0, 1e-9);
  }
}

}  // namespace

namespace {

// How far rounding of the right-hand sides moves the optimum: dx/db at the structure of the
// optimum, in closed form, summed in absolute value against each row's rounding.
TEST(ReglageOptim, RoundingSpreadOfTheOptimum) {
  // The gap between the two nearly collinear rows. Subtracting them gives x1 = (b1 - b0) / d, so
  // roundings of 1e-15 on each side move x1 by up to 2e-15 / d = 2e-9, and x0 = ((1 + d)·b0 - b1)
  // / d by (2 + d)·1e-15 / d.
  const double d = 1e-6;
  struct Case {
    const char* what;
    OptimProblem p;
    ObjectiveNorm norm;
    std::vector<double> rounding;  // equality rows, then inequality rows
    std::vector<double> spread;
  };
  const LinRow sum = row(Tag::TargetEquality, 0, {1, 1}, 2);
  // Under L2 a move of the sum is shared in proportion to 1/w², giving 0.8 and 0.2 for weights (1,
  // 2); under Linf in proportion to 1/w, giving 2/3 and 1/3. With x0 held at its bound, x1 = b -
  // x0 takes both roundings, 1e-12 + 1e-13 = 1.1e-12. The slack bound is given a rounding of 1.0
  // on purpose: if it leaked in, it would swamp the expected 0.5e-12.
  const std::vector<Case> cases = {
      {"L2, x0 + x1 = 2: each takes half of the move", problem({1, 1}, {sum}, {}),
       ObjectiveNorm::L2, {1e-12}, {0.5e-12, 0.5e-12}},
      {"L2, weights (1, 2): the move in the weighted norm",
       problem({1, 2}, {sum}, {}), ObjectiveNorm::L2, {1e-12}, {0.8e-12, 0.2e-12}},
      {"L1, weights (1, 2): x1 stays at its kink", problem({1, 2}, {sum}, {}),
       ObjectiveNorm::L1, {1e-12}, {1e-12, 0.0}},
      {"Linf, weights (1, 2): both at the bound move with it", problem({1, 2}, {sum}, {}),
       ObjectiveNorm::Linf, {1e-12}, {2e-12 / 3.0, 1e-12 / 3.0}},
      {"L2, a binding bound x0 <= 0.5 holds x0 at its own rounding",
       problem({1, 1}, {sum}, {row(Tag::UnknownUpper, 0, {1, 0}, 0.5)}), ObjectiveNorm::L2,
       {1e-12, 1e-13}, {1e-13, 1.1e-12}},
      {"L2, a slack bound x0 <= 5 takes no part",
       problem({1, 1}, {sum}, {row(Tag::UnknownUpper, 0, {1, 0}, 5.0)}), ObjectiveNorm::L2,
       {1e-12, 1.0}, {0.5e-12, 0.5e-12}},
      {"L2, nearly collinear rows: the spread grows as 1 / d",
       problem({1, 1}, {sum, row(Tag::TargetEquality, 1, {1, 1 + d}, 2 + d)}, {}),
       ObjectiveNorm::L2, {1e-15, 1e-15}, {(2 + d) * 1e-15 / d, 2e-15 / d}},
      {"L1, the same rows: a vertex, the same spread",
       problem({1, 1}, {sum, row(Tag::TargetEquality, 1, {1, 1 + d}, 2 + d)}, {}),
       ObjectiveNorm::L1, {1e-15, 1e-15}, {(2 + d) * 1e-15 / d, 2e-15 / d}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = solve(c.p, c.norm);
    ASSERT_TRUE(r.has_value()) << message(r.error());
    const std::vector<double> spread = rounding_spread(c.p, *r, c.norm, c.rounding);
    ASSERT_EQ(spread.size(), c.spread.size());
    for (std::size_t k = 0; k < spread.size(); ++k) {
      // The tolerance is relative to the first unknown's spread, because a fixed one such as 1e-9
      // would accept any answer at these magnitudes. Using spread[0] also leaves a usable margin
      // where the expected spread is 0, so a new case needs a nonzero first entry.
      EXPECT_NEAR(spread[k], c.spread[k], 1e-6 * c.spread[0]) << "unknown " << k;
    }
  }
}

}  // namespace
