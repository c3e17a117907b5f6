#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/static/result_sets.hpp"
#include "analysis/static/static_results.hpp"
#include "model/model.hpp"
#include "model/node.hpp"

using welv_analysis::BarForces;
using welv_analysis::CaseResult;
using welv_analysis::Combination;
using welv_analysis::CombinationError;
using welv_analysis::SpanPointLoad;
using welv_analysis::StaticResults;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- Bars with closed-form states -------------------------------------------

// Simply supported bar, load P along local +z at relative abscissa b. End
// values are those a recovery gives: reactions as node forces on the bar, end
// rotations ry = -dw/dx of the exact deflection.
BarForces simply_supported_z(double l, double ei, double p, double b) {
  const double a = b * l, bb = l - a;
  BarForces f;
  f.bar = 1;
  f.length = l;
  f.eiy = ei;
  f.eiz = ei;
  f.f_local[2] = -p * (1.0 - b);
  f.f_local[8] = -p * b;
  f.d_local[4] = -p * bb * (l * l - bb * bb) / (6.0 * l * ei);
  f.d_local[10] = p * a * (l * l - a * a) / (6.0 * l * ei);
  f.point_loads.push_back({b, {0.0, 0.0, p}});
  return f;
}

// Cantilever clamped at the origin, load P along local +y at relative abscissa b.
BarForces cantilever_y(double l, double ei, double p, double b) {
  const double a = b * l;
  BarForces f;
  f.bar = 2;
  f.length = l;
  f.eiy = ei;
  f.eiz = ei;
  f.f_local[1] = -p;
  f.f_local[5] = -p * a;
  f.d_local[7] = p * a * a * (3.0 * l - a) / (6.0 * ei);
  f.d_local[11] = p * a * a / (2.0 * ei);
  f.point_loads.push_back({b, {0.0, p, 0.0}});
  return f;
}

// A bar with every term set (end values not in equilibrium), for consistency checks.
BarForces busy_bar() {
  BarForces f;
  f.bar = 3;
  f.length = 7.5;
  f.f_local = {1.5, -2.0, 3.0, 0.4, -5.0, 6.0, -1.2, -1.0, 2.5, -0.4, 4.0, -3.0};
  f.d_local = {1e-3, 2e-3, -1e-3, 1e-4, 3e-4, -2e-4, 1.5e-3, -1e-3, 2e-3, -1e-4, 1e-4, 2e-4};
  f.eiy = 8.0e4;
  f.eiz = 5.0e4;
  f.gasy = 3.0e5;
  f.gasz = 2.0e5;
  f.span_load = {{{0.5, 0.2, -0.1}, {-2.0, 1.5, 0.8}, {1.0, -0.6, 2.2}}};
  f.point_loads = {{0.3, {1.0, -4.0, 2.5}}, {0.65, {-0.5, 3.0, -6.0}}};
  return f;
}

double tol(double scale) { return 1e-11 * std::max(1.0, std::abs(scale)); }

}  // namespace

// A concentrated load takes its exact piecewise effect between the ends.
TEST(BarForcesAlong, SimplySupportedMidSpanPointLoad) {
  const double l = 6.0, ei = 2.1e5 * 8.0e-5, p = 12.0;
  const BarForces f = simply_supported_z(l, ei, p, 0.5);
  EXPECT_NEAR(f.force_at(4, 0.5), p * l / 4.0, tol(p * l));
  const double w = p * l * l * l / (48.0 * ei);
  EXPECT_NEAR(f.local_disp_at(0.5)[2], w, tol(w));
  EXPECT_NEAR(f.local_disp_at(0.5)[4], 0.0, 1e-12);
}

TEST(BarForcesAlong, PointLoadsMatchClosedForms) {
  const double l = 5.0, ei = 3.0e3, p = 7.0;
  for (double b : {0.0, 0.25, 0.5, 0.8, 1.0}) {
    const BarForces ss = simply_supported_z(l, ei, p, b);
    const BarForces cant = cantilever_y(l, ei, p, b);
    const double a = b * l, bb = l - a;
    for (double xi : {0.0, 0.1, 0.25, 0.5, 0.6, 0.9, 1.0}) {
      SCOPED_TRACE(testing::Message() << "b=" << b << " xi=" << xi);
      const double x = xi * l;
      const bool past = x > a || (xi == 1.0 && b == 1.0);
      // Simply supported in x-z: My = R1 x - P <x - a>, Tz = R1 - P H(x - a).
      EXPECT_NEAR(ss.force_at(4, xi), p * (1.0 - b) * x - p * std::max(x - a, 0.0), tol(p * l));
      EXPECT_NEAR(ss.force_at(2, xi), p * (1.0 - b) - (past ? p : 0.0), tol(p));
      double w, dw;
      if (x <= a) {
        w = p * bb * x * (l * l - bb * bb - x * x) / (6.0 * l * ei);
        dw = p * bb * (l * l - bb * bb - 3.0 * x * x) / (6.0 * l * ei);
      } else {
        w = p * a * (l - x) * (2.0 * l * x - x * x - a * a) / (6.0 * l * ei);
        dw = p * a * (-(2.0 * l * x - x * x - a * a) + 2.0 * (l - x) * (l - x)) / (6.0 * l * ei);
      }
      const auto dss = ss.local_disp_at(xi);
      EXPECT_NEAR(dss[2], w, 1e-12);
      EXPECT_NEAR(dss[4], -dw, 1e-12);
      // Cantilever in x-y: Mz = P <a - x>, Ty = P before the load, 0 after.
      EXPECT_NEAR(cant.force_at(5, xi), p * std::max(a - x, 0.0), tol(p * l));
      EXPECT_NEAR(cant.force_at(1, xi), past ? 0.0 : p, tol(p));
      double v, dv;
      if (x <= a) {
        v = p * x * x * (3.0 * a - x) / (6.0 * ei);
        dv = p * x * (2.0 * a - x) / (2.0 * ei);
      } else {
        v = p * a * a * (3.0 * x - a) / (6.0 * ei);
        dv = p * a * a / (2.0 * ei);
      }
      const auto dc = cant.local_disp_at(xi);
      EXPECT_NEAR(dc[1], v, 1e-12);
      EXPECT_NEAR(dc[5], dv, 1e-12);
    }
  }
}

// The uniform-load reference: q L^2 / 8 and 5 q L^4 / (384 EI) at mid-span.
TEST(BarForcesAlong, SimplySupportedUniformLoad) {
  const double l = 8.0, ei = 1.0e4, q = 3.0;
  BarForces f;
  f.length = l;
  f.eiy = ei;
  f.f_local[2] = f.f_local[8] = -q * l / 2.0;
  f.d_local[4] = -q * l * l * l / (24.0 * ei);
  f.d_local[10] = q * l * l * l / (24.0 * ei);
  f.span_load[2][0] = q;
  EXPECT_NEAR(f.force_at(4, 0.5), q * l * l / 8.0, 1e-12);
  EXPECT_NEAR(f.local_disp_at(0.5)[2], 5.0 * q * l * l * l * l / (384.0 * ei), 1e-12);
  EXPECT_DOUBLE_EQ(f.force_at(3, 0.3), -f.f_local[3]);
  EXPECT_TRUE(std::isnan(f.force_at(6, 0.5)));
}

// Slopes are the derivatives of the deflections (bending, polynomial load,
// point loads and shear strain together), and the shear deflection is the
// integral of the internal shear over G A_s, vanishing at both ends.
TEST(BarForcesAlong, SlopesAndShearAreConsistent) {
  const BarForces f = busy_bar();
  const double l = f.length, h = 1e-6;
  for (double xi : {0.05, 0.2, 0.45, 0.5, 0.8, 0.97}) {
    SCOPED_TRACE(xi);
    const auto lo = f.local_disp_at(xi - h);
    const auto hi = f.local_disp_at(xi + h);
    const auto at = f.local_disp_at(xi);
    EXPECT_NEAR(at[5], (hi[1] - lo[1]) / (2.0 * h * l), 1e-8);
    EXPECT_NEAR(at[4], -(hi[2] - lo[2]) / (2.0 * h * l), 1e-8);
  }

  // Shear part alone, without the polynomial load (shear then piecewise linear,
  // integrated exactly by the midpoint rule on a grid through 0.3 and 0.65).
  BarForces s = f;
  s.span_load = {};
  BarForces no_shear = s;
  no_shear.gasy = 0.0;
  const int n = 2000;
  std::vector<double> integral(n + 1, 0.0);
  for (int i = 0; i < n; ++i) {
    const double mid = (i + 0.5) / n;
    integral[i + 1] = integral[i] + s.force_at(1, mid) * l / n / s.gasy;
  }
  for (int i : {200, 600, 1000, 1300, 1900}) {
    const double xi = static_cast<double>(i) / n;
    const double h3 = 3.0 * xi * xi - 2.0 * xi * xi * xi;
    const double want = integral[i] - h3 * integral[n];
    EXPECT_NEAR(s.local_disp_at(xi)[1] - no_shear.local_disp_at(xi)[1], want, 1e-12) << xi;
  }
}

// ---- Result sets --------------------------------------------------------------

namespace {

CaseResult make_case(double base, std::int64_t id) {
  CaseResult c;
  for (int i = 0; i < 12; ++i) {
    c.u_full.push_back(base + i);
    c.reactions.push_back(-base * i);
  }
  for (std::int64_t bar : {1, 2}) {
    BarForces f;
    f.bar = bar;
    f.length = 4.0 * bar;
    f.eiy = 100.0 * bar;
    f.eiz = 200.0 * bar;
    f.gasy = 10.0 * bar;
    f.gasz = 20.0 * bar;
    for (int i = 0; i < 12; ++i) {
      f.f_local[i] = base * (i + 1) + bar;
      f.d_local[i] = base / (i + 1) - bar;
    }
    f.span_load = {{{base, 0.0, 0.0}, {0.0, base * 2, 0.0}, {0.0, 0.0, -base}}};
    f.point_loads.push_back({0.25 * bar, {0.0, base, 0.0}});
    c.bar_forces.push_back(f);
  }
  c.case_id = id;
  return c;
}

// Nodes 10 and 20; cases 0 and 1 superposable, case 2 an envelope-like state.
StaticResults make_set() {
  StaticResults set;
  set.node_pos = {{10, 0}, {20, 1}};
  set.cases = {make_case(1.0, 5), make_case(-3.0, 6), make_case(2.0, 7)};
  set.cases[2].non_superposable = true;
  return set;
}

}  // namespace

TEST(Combination, SumsTermsInOrder) {
  const StaticResults set = make_set();
  // Case 1 carries other descriptive terms: the result takes case 0's.
  StaticResults varied = set;
  varied.cases[1].bar_forces[0].length = 99.0;
  const auto r = varied.combination({{0, 2.0}, {1, -0.5}, {0, 1.0}});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->cases.size(), 1u);
  EXPECT_EQ(r->node_pos, set.node_pos);
  const CaseResult& c = r->cases[0];
  const CaseResult& c0 = set.cases[0];
  const CaseResult& c1 = set.cases[1];
  EXPECT_EQ(c.case_id, -1);
  EXPECT_FALSE(c.non_superposable);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_DOUBLE_EQ(c.u_full[i], 2.0 * c0.u_full[i] - 0.5 * c1.u_full[i] + c0.u_full[i]);
    EXPECT_DOUBLE_EQ(c.reactions[i],
                     2.0 * c0.reactions[i] - 0.5 * c1.reactions[i] + c0.reactions[i]);
  }
  for (std::size_t k = 0; k < 2; ++k) {
    const BarForces& b = c.bar_forces[k];
    EXPECT_EQ(b.bar, c0.bar_forces[k].bar);
    EXPECT_EQ(b.length, c0.bar_forces[k].length);
    EXPECT_EQ(b.gasz, c0.bar_forces[k].gasz);
    for (std::size_t i = 0; i < 12; ++i) {
      EXPECT_DOUBLE_EQ(b.f_local[i], 2.0 * c0.bar_forces[k].f_local[i] -
                                         0.5 * c1.bar_forces[k].f_local[i] +
                                         c0.bar_forces[k].f_local[i]);
      EXPECT_DOUBLE_EQ(b.d_local[i], 2.0 * c0.bar_forces[k].d_local[i] -
                                         0.5 * c1.bar_forces[k].d_local[i] +
                                         c0.bar_forces[k].d_local[i]);
    }
    EXPECT_DOUBLE_EQ(b.span_load[1][1], 3.0 * 2.0 - 0.5 * (-6.0));
    // Each term's point loads, scaled by its coefficient, in term order.
    const double at = 0.25 * (k + 1);
    const std::vector<SpanPointLoad> want = {
        {at, {0.0, 2.0, 0.0}}, {at, {0.0, 1.5, 0.0}}, {at, {0.0, 1.0, 0.0}}};
    EXPECT_EQ(b.point_loads, want);
  }

  // A single unit term reproduces the case exactly (as a derived case).
  const auto same = set.combine_cases({{1, 1.0}});
  ASSERT_TRUE(same.has_value());
  CaseResult want = set.cases[1];
  want.case_id = -1;
  EXPECT_EQ(*same, want);
}

// Every refusal is checked before any arithmetic; no list is read past its end.
TEST(Combination, Refusals) {
  using E = CombinationError;
  StaticResults short_u = make_set();
  short_u.cases[1].u_full.pop_back();
  StaticResults short_r = make_set();
  short_r.cases[1].reactions.resize(6);
  StaticResults fewer_bars = make_set();
  fewer_bars.cases[1].bar_forces.pop_back();
  StaticResults other_bar = make_set();
  other_bar.cases[1].bar_forces[1].bar = 9;
  StaticResults empty_set;
  struct Row {
    StaticResults set;
    Combination terms;
    E::Kind want;
    std::string text;
  };
  const Row rows[] = {
      {make_set(), {}, E::EmptyCombination{}, "combination has no terms"},
      {empty_set, {}, E::EmptyCombination{}, "combination has no terms"},
      {empty_set, {{0, 1.0}}, E::CaseOutOfRange{0, 0},
       "combination term refers to case 0 but the result set holds 0 case(s)"},
      // The out-of-range index is found even after a refusable earlier term.
      {make_set(), {{2, 1.0}, {0, 1.0}, {3, 0.0}}, E::CaseOutOfRange{3, 3},
       "combination term refers to case 3 but the result set holds 3 case(s)"},
      {make_set(), {{0, 1.0}, {2, 0.0}}, E::NonSuperposable{2},
       "case 2 is not superposable (an envelope or a nonlinear state) and cannot enter a "
       "linear combination"},
      {short_u, {{0, 1.0}, {1, 1.0}}, E::ShapeMismatch{1},
       "case 1 differs from case 0 in its displacement, reaction or bar list and cannot be "
       "combined with it"},
      {short_u, {{1, 1.0}}, E::ShapeMismatch{1}, ""},
      {short_r, {{1, 1.0}}, E::ShapeMismatch{1}, ""},
      {fewer_bars, {{1, 1.0}}, E::ShapeMismatch{1}, ""},
      {other_bar, {{0, 1.0}, {1, 1.0}}, E::ShapeMismatch{1}, ""},
      // A coefficient that is not a number gives no result: named by its term, after the
      // indices are checked and before the cases are.
      {make_set(), {{0, 1.0}, {1, kNaN}}, E::NonFiniteCoefficient{1, 1, kNaN},
       "the coefficient of term 1 must be finite (got NaN): the factor case 1 enters the "
       "combination with"},
      {make_set(), {{2, -std::numeric_limits<double>::infinity()}, {0, 0.0}},
       E::NonFiniteCoefficient{0, 2, -std::numeric_limits<double>::infinity()},
       "the coefficient of term 0 must be finite (got -inf): the factor case 2 enters the "
       "combination with"},
  };
  for (const Row& r : rows) {
    const auto got = r.set.combination(r.terms);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, r.want);
    if (!r.text.empty()) {
      EXPECT_EQ(welv_analysis::to_string(got.error()), r.text);
    }
  }
}

TEST(Envelope, ExtremesIgnoreNaNAndKeepStateZeroPolynomials) {
  StaticResults set = make_set();
  set.cases[1].u_full[4] = kNaN;
  set.cases[0].bar_forces[1].f_local[3] = kNaN;
  const auto env = set.envelope({{{0, 1.0}}, {{1, 1.0}}});
  ASSERT_TRUE(env.has_value());
  ASSERT_EQ(env->cases.size(), 2u);
  const CaseResult& lo = env->cases[0];
  const CaseResult& hi = env->cases[1];
  const CaseResult& a = set.cases[0];
  const CaseResult& b = set.cases[1];
  for (const CaseResult* c : {&lo, &hi}) {
    EXPECT_EQ(c->case_id, -1);
    EXPECT_TRUE(c->non_superposable);
  }
  EXPECT_EQ(lo.u_full[4], a.u_full[4]);
  EXPECT_EQ(hi.u_full[4], a.u_full[4]);
  EXPECT_EQ(lo.u_full[7], std::min(a.u_full[7], b.u_full[7]));
  EXPECT_EQ(hi.reactions[7], std::max(a.reactions[7], b.reactions[7]));
  EXPECT_EQ(lo.bar_forces[1].f_local[3], b.bar_forces[1].f_local[3]);
  EXPECT_EQ(hi.bar_forces[1].f_local[3], b.bar_forces[1].f_local[3]);
  EXPECT_EQ(hi.bar_forces[0].d_local[0], std::max(a.bar_forces[0].d_local[0],
                                                  b.bar_forces[0].d_local[0]));
  // Span polynomials and point loads stay those of the first combination.
  for (const CaseResult* c : {&lo, &hi}) {
    EXPECT_EQ(c->bar_forces[0].span_load, a.bar_forces[0].span_load);
    EXPECT_EQ(c->bar_forces[0].point_loads, a.bar_forces[0].point_loads);
  }

  // One combination: two identical cases equal to it.
  const auto one = make_set().envelope({{{0, 2.0}}});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->cases[0], one->cases[1]);
  EXPECT_EQ(one->cases[0].u_full[3], 2.0 * a.u_full[3]);

  // An envelope case cannot be combined again.
  const auto again = env->combination({{0, 1.0}});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, CombinationError::Kind{CombinationError::NonSuperposable{0}});
}

TEST(Envelope, Refusals) {
  const StaticResults set = make_set();
  const auto none = set.envelope({});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(welv_analysis::to_string(none.error()),
            "no combinations given: an envelope needs at least one");
  // The failing combination is named by its position.
  const auto bad = set.envelope({{{0, 1.0}}, {{1, 1.0}, {5, 1.0}}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().combination, 1u);
  EXPECT_EQ(welv_analysis::to_string(bad.error()),
            "envelope combination 1: combination term refers to case 5 but the result set "
            "holds 3 case(s)");
}

TEST(EnvelopeStates, RefusesEmptyAndMismatchedSelections) {
  using welv_analysis::envelope_states;
  const auto empty = envelope_states({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(welv_analysis::to_string(empty.error()),
            "phasage envelope selection is empty: no ETAT state to envelope (an envelope of "
            "zero states has no extreme)");
  std::vector<CaseResult> states = {make_case(1.0, 1), make_case(2.0, 2)};
  states[1].bar_forces[0].bar = 8;
  const auto mismatch = envelope_states(states);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(welv_analysis::to_string(mismatch.error()),
            "phasage envelope states differ in shape (DOF count or bar set): they cannot be "
            "enveloped component-wise");
  states[1].bar_forces[0].bar = 1;
  states[1].reactions.push_back(0.0);
  EXPECT_FALSE(envelope_states(states).has_value());
  states[1].reactions.pop_back();
  const auto ok = envelope_states(states);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->first.u_full[0], 1.0);
  EXPECT_EQ(ok->second.u_full[0], 2.0);
}

TEST(ResultQueries, GiveNothingForUnusableArguments) {
  StaticResults set = make_set();
  EXPECT_EQ(set.node_disp(1, 20, 2), set.cases[1].u_full[8]);
  EXPECT_EQ(set.reaction(0, 10, 5), set.cases[0].reactions[5]);
  EXPECT_EQ(set.node_disp(0, 10, 6), std::nullopt);
  EXPECT_EQ(set.node_disp(0, 30, 0), std::nullopt);
  EXPECT_EQ(set.reaction(3, 10, 0), std::nullopt);
  set.cases[0].u_full.resize(6);
  EXPECT_EQ(set.node_disp(0, 20, 0), std::nullopt);

  welv_model::Model model;
  model.nodes = {{7, {}}, {3, {}}};
  const StaticResults none = StaticResults::from_snapshots(model, {});
  EXPECT_EQ(none.node_pos.at(3), 1u);
  EXPECT_EQ(none.node_disp(0, 7, 0), std::nullopt);
  EXPECT_FALSE(none.combination({{0, 1.0}}).has_value());
  const StaticResults kept = StaticResults::from_snapshots(model, {make_case(1.0, 4)});
  EXPECT_EQ(kept.reaction(0, 3, 1), -7.0);
}
