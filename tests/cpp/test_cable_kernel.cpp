// The planar catenary: the forward map and its derivatives on both branches,
// the Newton solves against closed-form cables, their refusals in check order
// and their iteration counting.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "cable/cable_error.hpp"
#include "cable/kernel.hpp"

using namespace welv_cable;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const CatenaryOptions kOptions{100, 1e-12, 200, 1e-13};

void expect_rel(double actual, double expected, double rel, const std::string& what) {
  EXPECT_NEAR(actual, expected, rel * std::fabs(expected)) << what;
}

double residual(const CableEndForces& f) {
  const CatenaryProjection p = projection(f.h, f.v1, f.l0, f.ea, f.w);
  return std::max(std::fabs(p.lx - f.dx), std::fabs(p.lz - f.dz));
}

struct State {
  double h, v1, l0, ea, w;
};

}  // namespace

// Just above and just below w·L0 = 0.005·H the closed form and the series give
// the same map: the series is truncated far below rounding there, and the
// closed form has not yet lost its digits to cancellation.
TEST(Projection, BranchesAgreeAtTheSwitch) {
  const double h = 1e4;
  const double l0 = 50.0;
  for (double m : {-4.0, -0.5, 0.0, 0.3, 2.0, 7.0}) {
    for (double ea : {1e6, 1e9}) {
      const double w = 0.005 * h / l0;
      const double above = std::nextafter(w, kInf);
      const double below = std::nextafter(w, 0.0);
      const double v1 = m * h - w * l0 / 2.0;
      const CatenaryProjection c = projection(h, v1, l0, ea, above);
      const CatenaryProjection s = projection(h, v1, l0, ea, below);
      ASSERT_FALSE(c.taut_series);
      ASSERT_TRUE(s.taut_series);
      const std::string at = "m " + std::to_string(m) + " ea " + std::to_string(ea);
      const double flex = std::max({std::fabs(c.f_hh), std::fabs(c.f_hv), std::fabs(c.f_vv)});
      EXPECT_NEAR(c.lx, s.lx, 1e-12 * l0) << at;
      EXPECT_NEAR(c.lz, s.lz, 1e-12 * l0) << at;
      EXPECT_NEAR(c.f_hh, s.f_hh, 1e-12 * flex) << at;
      EXPECT_NEAR(c.f_hv, s.f_hv, 1e-12 * flex) << at;
      EXPECT_NEAR(c.f_vv, s.f_vv, 1e-12 * flex) << at;
      EXPECT_NEAR(c.dlx_dl0, s.dlx_dl0, 1e-12) << at;
      EXPECT_NEAR(c.dlz_dl0, s.dlz_dl0, 1e-12) << at;
    }
  }
}

// Just below the switch the fifth-order series reproduces the closed form
// evaluated in extended precision, where its cancellation costs no double
// digits: every term of the series and of its derivatives counts there.
TEST(Projection, SeriesMatchesExtendedPrecisionClosedForm) {
  using LD = long double;
  const double h = 1e4;
  const double l0 = 50.0;
  const double ea = 1e7;
  const double w = std::nextafter(0.005 * h / l0, 0.0);
  for (double m : {-6.0, -1.0, 0.0, 0.4, 1.0, 3.0}) {
    const double v1 = m * h - w * l0 / 2.0;
    const CatenaryProjection s = projection(h, v1, l0, ea, w);
    ASSERT_TRUE(s.taut_series);
    const LD H = h, V1 = v1, L = l0, EA = ea, Wt = w;
    const LD V2 = V1 + Wt * L;
    const LD T1 = std::sqrt(H * H + V1 * V1), T2 = std::sqrt(H * H + V2 * V2);
    const LD A = std::asinh(V2 / H) - std::asinh(V1 / H);
    const LD C = V2 / T2 - V1 / T1;
    const LD lx = H * L / EA + (H / Wt) * A;
    const LD lz = (V1 + Wt * L / 2) * L / EA + (T2 - T1) / Wt;
    const LD f_hh = L / EA + (A - C) / Wt;
    const LD f_hv = (H / Wt) * (1 / T2 - 1 / T1);
    const LD f_vv = L / EA + C / Wt;
    const std::string at = "m " + std::to_string(m);
    const double flex = static_cast<double>(std::max({std::fabs(f_hh), std::fabs(f_vv)}));
    EXPECT_NEAR(s.lx, static_cast<double>(lx), 1e-15 * l0) << at;
    EXPECT_NEAR(s.lz, static_cast<double>(lz), 1e-15 * l0) << at;
    EXPECT_NEAR(s.f_hh, static_cast<double>(f_hh), 1e-14 * flex) << at;
    EXPECT_NEAR(s.f_hv, static_cast<double>(f_hv), 1e-14 * flex) << at;
    EXPECT_NEAR(s.f_vv, static_cast<double>(f_vv), 1e-14 * flex) << at;
    EXPECT_NEAR(s.dlx_dl0, static_cast<double>(H / EA + H / T2), 1e-15) << at;
    EXPECT_NEAR(s.dlz_dl0, static_cast<double>(V2 / EA + V2 / T2), 1e-15) << at;
  }
}

// The flexibility terms and the length derivatives are the derivatives of the
// map itself, on the series branch (weightless and light cables) and on the
// closed form (heavy cables), with ∂lx/∂V1 = ∂lz/∂H on both.
TEST(Projection, DerivativesMatchFiniteDifferences) {
  const State states[] = {
      {1e4, 0.0, 10.0, 1e6, 0.0},         // weightless
      {1e4, -12.0, 10.0, 1e6, 2.0},       // light, w·L0 = 0.002·H
      {5e3, 3e3, 40.0, 1e7, 0.6},         // light and steep, 0.0048·H
      {1e4, -5e3, 100.0, 1e8, 100.0},     // heavy, symmetric sag
      {9e3, 1.4e3, 86.0, 2e8, 50.0},      // heavy, rising chord
      {800.0, -2e3, 60.0, 1e5, 80.0},     // slack
  };
  for (const State& s : states) {
    const CatenaryProjection p = projection(s.h, s.v1, s.l0, s.ea, s.w);
    const auto at = [&](double dh, double dv, double dl) {
      return projection(s.h + dh, s.v1 + dv, s.l0 + dl, s.ea, s.w);
    };
    const double eh = 1e-6 * s.h;
    const double ev = 1e-6 * s.h;
    const double el = 1e-6 * s.l0;
    const CatenaryProjection hp = at(eh, 0, 0), hm = at(-eh, 0, 0);
    const CatenaryProjection vp = at(0, ev, 0), vm = at(0, -ev, 0);
    const CatenaryProjection lp = at(0, 0, el), lm = at(0, 0, -el);
    ASSERT_EQ(hp.taut_series, p.taut_series);
    ASSERT_EQ(lm.taut_series, p.taut_series);
    const double flex = std::max({std::fabs(p.f_hh), std::fabs(p.f_hv), std::fabs(p.f_vv)});
    const std::string what = "h " + std::to_string(s.h) + " w " + std::to_string(s.w);
    EXPECT_NEAR(p.f_hh, (hp.lx - hm.lx) / (2 * eh), 1e-7 * flex) << what;
    EXPECT_NEAR(p.f_hv, (vp.lx - vm.lx) / (2 * ev), 1e-7 * flex) << what;
    EXPECT_NEAR(p.f_hv, (hp.lz - hm.lz) / (2 * eh), 1e-7 * flex) << what;
    EXPECT_NEAR(p.f_vv, (vp.lz - vm.lz) / (2 * ev), 1e-7 * flex) << what;
    EXPECT_NEAR(p.dlx_dl0, (lp.lx - lm.lx) / (2 * el), 1e-7) << what;
    EXPECT_NEAR(p.dlz_dl0, (lp.lz - lm.lz) / (2 * el), 1e-7) << what;
  }
}

// Cables whose end forces are known in closed form: a weightless taut cable
// is a straight elastic bar; the others were solved independently.
TEST(SolveCatenary, KnownCables) {
  struct Row {
    double dx, dz, l0, ea, w;
    double h, v1, t1, t2;
    bool series;
  };
  const Row rows[] = {
      {10.1, 0.0, 10.0, 1e6, 0.0, 10000.0, 0.0, 10000.0, 10000.0, true},
      {100.0, 0.0, 102.0, 1e8, 100.0, 14421.052011738555, -5100.0, 15296.298281782708,
       15296.298281782708, false},
      {80.0, 30.0, 86.0, 2e8, 50.0, 9419.25684441252, 1435.1371335134472, 9527.9598074824653,
       11027.882727034095, false},
  };
  for (const Row& r : rows) {
    const std::string what = "dx " + std::to_string(r.dx) + " w " + std::to_string(r.w);
    const auto f = solve_catenary(kOptions, r.dx, r.dz, r.l0, r.ea, r.w);
    ASSERT_TRUE(f.has_value()) << what << ": " << to_string(f.error());
    expect_rel(f->h, r.h, 1e-9, what);
    EXPECT_NEAR(f->v1, r.v1, 1e-9 * r.h) << what;
    expect_rel(f->t1(), r.t1, 1e-9, what);
    expect_rel(f->t2(), r.t2, 1e-9, what);
    EXPECT_DOUBLE_EQ(f->v2(), f->v1 + r.w * r.l0);
    EXPECT_EQ(f->taut_series, r.series) << what;
    EXPECT_EQ(f->regime, CableRegime::Exact);
    EXPECT_EQ(f->l0, r.l0);
    EXPECT_EQ(f->dx, r.dx);
    EXPECT_EQ(f->dz, r.dz);
    EXPECT_LE(residual(*f), 1e-12 * std::max(std::hypot(r.dx, r.dz), r.l0)) << what;
  }
  // The dx 80 cable's lengthwise V2, and the symmetric cable's stretched length
  // and midpoint, from the same independent solution.
  const auto rising = solve_catenary(kOptions, 80.0, 30.0, 86.0, 2e8, 50.0);
  expect_rel(rising->v2(), 5735.1371335134472, 1e-9, "v2");
  const auto sym = solve_catenary(kOptions, 100.0, 0.0, 102.0, 1e8, 100.0);
  expect_rel(sym->stretched_length(), 102.0150105774992, 1e-12, "stretched length");
  const CatenaryProjection mid = projection(sym->h, sym->v1, 51.0, sym->ea, sym->w);
  expect_rel(mid.lx, 50.0, 1e-9, "mid x");
  expect_rel(mid.lz, -8.7537632004415, 1e-9, "mid z");
}

// Slack cables start from the inextensible catenary of the same length: with
// a nearly rigid cable that start is the solution itself, on both paths of the
// sinh(s)/s root (r = sqrt(L0² - dz²)/dx at or below 3, and above).
TEST(SolveCatenary, SlackStartIsTheInextensibleCatenary) {
  struct Row {
    double dx, dz, l0;
  };
  const Row rows[] = {
      {100.0, 0.0, 100.5},   // r 1.005
      {100.0, 40.0, 120.0},  // r 1.13
      {50.0, -20.0, 130.0},  // r 2.52
      {30.0, 0.0, 120.0},    // r 4
      {10.0, 60.0, 400.0},   // r 39.5, steep chord
  };
  for (const Row& r : rows) {
    const std::string what = "dx " + std::to_string(r.dx) + " l0 " + std::to_string(r.l0);
    const double ea = 1e15;
    const double w = 20.0;
    const auto [h0, v0] = initial_guess(r.dx, r.dz, r.l0, ea, w);
    const auto f = solve_catenary(kOptions, r.dx, r.dz, r.l0, ea, w);
    ASSERT_TRUE(f.has_value()) << what << ": " << to_string(f.error());
    expect_rel(h0, f->h, 1e-8, what);
    EXPECT_NEAR(v0, f->v1, 1e-8 * f->t1()) << what;
    // And the same shapes solve with a soft cable.
    const auto soft = solve_catenary(kOptions, r.dx, r.dz, r.l0, 1e5, w);
    ASSERT_TRUE(soft.has_value()) << what << ": " << to_string(soft.error());
    EXPECT_LE(residual(*soft), 1e-12 * r.l0) << what;
  }
}

// Each refusal with its exact text; where a row breaks two checks, the earlier
// check speaks.
TEST(SolveCatenary, RefusalsInCheckOrder) {
  struct Row {
    const char* what;
    double dx, dz, l0, ea, w;
    std::string text;
  };
  const Row rows[] = {
      {"dx NaN before ea", kNaN, 0, 10, kNaN, 1, "non-finite cable input: dx"},
      {"dz inf", 10, kInf, 10, 1e6, 1, "non-finite cable input: dz"},
      {"l0 NaN before w", 10, 0, kNaN, 1e6, kInf, "non-finite cable input: l0"},
      {"ea -inf", 10, 0, 10, -kInf, 1, "non-finite cable input: ea"},
      {"w NaN", 10, 0, 10, 1e6, kNaN, "non-finite cable input: w"},
      {"ea 0 before l0", 10, 0, 0, 0, 1, "cable EA must be > 0 (got 0)"},
      {"l0 -0 before w", 10, 0, -0.0, 1e6, -1, "cable L0 must be > 0 (got -0)"},
      {"w < 0 before the chord", 0, 0, 10, 1e6, -0.5,
       "cable weight per length must be >= 0 (got -0.5)"},
      {"vertical chord", 0, 30, 40, 1e6, 1,
       "vertical cable chord (horizontal projection 0 vs scale 40): the (H,V) catenary "
       "parameterization degenerates; vertical hangers are not supported"},
      {"negative dx", -3, 4, 4, 1e6, 1,
       "vertical cable chord (horizontal projection -3 vs scale 5): the (H,V) catenary "
       "parameterization degenerates; vertical hangers are not supported"},
      {"dx at 1e-12 of the scale", 1e-10, 100, 90, 1e6, 1,
       "vertical cable chord (horizontal projection 1e-10 vs scale 100): the (H,V) catenary "
       "parameterization degenerates; vertical hangers are not supported"},
      {"chord exactly 1.05 L0", 105, 0, 100, 1e6, 1,
       "chord length 105 exceeds the stretched cable length admissible within the linear-elastic "
       "model (105 at 0.05 mean strain)"},
      {"weightless, chord = L0", 6, 8, 10, 1e6, 0,
       "weightless cable with chord 10 <= L0 10: zero tension, indeterminate geometry"},
      {"weightless, slack", 6, 8, 12.5, 1e6, -0.0,
       "weightless cable with chord 10 <= L0 12.5: zero tension, indeterminate geometry"},
  };
  for (const Row& r : rows) {
    const auto f = solve_catenary(kOptions, r.dx, r.dz, r.l0, r.ea, r.w);
    ASSERT_FALSE(f.has_value()) << r.what;
    EXPECT_EQ(to_string(f.error()), r.text) << r.what;
  }
}

// The count is the number of Newton steps: none when the start point already
// meets the tolerance (then even a cap of 0 succeeds), and a cap reached
// reports the cap. With a zero tolerance the solve stalls at rounding and is
// accepted within 1e-11 of the scale.
TEST(SolveCatenary, IterationCounting) {
  // A weightless taut cable starts at its exact tension.
  CatenaryOptions none = kOptions;
  none.max_iter = 0;
  const auto straight = solve_catenary(none, 10.1, 0.0, 10.0, 1e6, 0.0);
  ASSERT_TRUE(straight.has_value());
  EXPECT_EQ(straight->iterations, 0u);

  const auto capped = solve_catenary(none, 100.0, 0.0, 102.0, 1e8, 100.0);
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(to_string(capped.error()), "catenary-newton did not converge within 0 iterations");

  const auto free_run = solve_catenary(kOptions, 100.0, 0.0, 102.0, 1e8, 100.0);
  ASSERT_TRUE(free_run.has_value());
  ASSERT_GE(free_run->iterations, 2u);
  CatenaryOptions short_cap = kOptions;
  short_cap.max_iter = free_run->iterations - 1;
  const auto cut = solve_catenary(short_cap, 100.0, 0.0, 102.0, 1e8, 100.0);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), (CableError{CableError::NotConverged{"catenary-newton",
                                                              free_run->iterations - 1}}));
  short_cap.max_iter = free_run->iterations;
  EXPECT_TRUE(solve_catenary(short_cap, 100.0, 0.0, 102.0, 1e8, 100.0).has_value());

  CatenaryOptions exact = kOptions;
  exact.tol = 0.0;
  const auto stalled = solve_catenary(exact, 80.0, 30.0, 86.0, 2e8, 50.0);
  ASSERT_TRUE(stalled.has_value()) << to_string(stalled.error());
  EXPECT_LE(residual(*stalled), 1e-11 * 86.0);
  expect_rel(stalled->h, 9419.25684441252, 1e-9, "stalled h");
}

// The inverse solve finds the length the forward solve started from, and the
// forward solve at that length gives back the prescribed H.
TEST(SolveCatenaryL0, InvertsTheForwardSolve) {
  const auto f = solve_catenary_l0(kOptions, 100.0, 0.0, 14421.052011738555, 1e8, 100.0);
  ASSERT_TRUE(f.has_value()) << to_string(f.error());
  expect_rel(f->l0, 102.0, 1e-9, "l0");
  expect_rel(f->v1, -5100.0, 1e-9, "v1");
  EXPECT_EQ(f->h, 14421.052011738555);

  struct Row {
    double dx, dz, h, ea, w;
  };
  const Row rows[] = {
      {50.0, -10.0, 2500.0, 1e8, 0.0},  // straight, the start is the answer
      {80.0, 30.0, 9000.0, 2e8, 50.0},
      {40.0, 25.0, 300.0, 1e6, 12.0},  // deep sag
      {60.0, -5.0, 5e4, 1e7, 1.0},     // series branch
  };
  for (const Row& r : rows) {
    const std::string what = "dx " + std::to_string(r.dx) + " h " + std::to_string(r.h);
    const auto inv = solve_catenary_l0(kOptions, r.dx, r.dz, r.h, r.ea, r.w);
    ASSERT_TRUE(inv.has_value()) << what << ": " << to_string(inv.error());
    EXPECT_LE(residual(*inv), 1e-12 * std::max(std::hypot(r.dx, r.dz), inv->l0)) << what;
    const auto fwd = solve_catenary(kOptions, r.dx, r.dz, inv->l0, r.ea, r.w);
    ASSERT_TRUE(fwd.has_value()) << what << ": " << to_string(fwd.error());
    expect_rel(fwd->h, r.h, 1e-9, what);
    EXPECT_NEAR(fwd->v1, inv->v1, 1e-9 * r.h) << what;
  }
  // A weightless straight cable: L0 = chord/(1 + T/EA) with T = H·chord/dx.
  const auto bar = solve_catenary_l0(kOptions, 30.0, 40.0, 1200.0, 1e6, 0.0);
  ASSERT_TRUE(bar.has_value());
  expect_rel(bar->l0, 50.0 / (1.0 + 2000.0 / 1e6), 1e-12, "straight l0");
  EXPECT_TRUE(bar->taut_series);
}

TEST(SolveCatenaryL0, RefusalsInCheckOrder) {
  struct Row {
    const char* what;
    double dx, dz, h, ea, w;
    std::string text;
  };
  const Row rows[] = {
      {"dx before dz", kInf, kNaN, 1, 1, 1, "non-finite cable input: dx"},
      {"dz", 1, kNaN, 1, 1, 1, "non-finite cable input: dz"},
      {"h before ea", 1, 0, kNaN, kNaN, 1, "non-finite cable input: h"},
      {"ea", 1, 0, 1, kInf, 1, "non-finite cable input: ea"},
      {"w", 1, 0, 1, 1, kNaN, "non-finite cable input: w"},
      {"ea before w", 1, 0, 1, -2, -1, "cable EA must be > 0 (got -2)"},
      {"w before h", 1, 0, 0, 1, -1, "cable weight per length must be >= 0 (got -1)"},
      {"h", 1, 0, -0.0, 1, 1, "tension-control target must be > 0 (got -0)"},
      {"vertical chord at the chord's scale", 0, 5, 1, 1, 1,
       "vertical cable chord (horizontal projection 0 vs scale 5): the (H,V) catenary "
       "parameterization degenerates; vertical hangers are not supported"},
      // T = 0.06·EA stretches the cable by 6 %.
      {"too taut", 30, 40, 36, 1000, 0,
       "chord length 50 exceeds the stretched cable length admissible within the linear-elastic "
       "model (49.528301886792455 at 0.05 mean strain)"},
  };
  for (const Row& r : rows) {
    const auto f = solve_catenary_l0(kOptions, r.dx, r.dz, r.h, r.ea, r.w);
    ASSERT_FALSE(f.has_value()) << r.what;
    EXPECT_EQ(to_string(f.error()), r.text) << r.what;
  }
  CatenaryOptions none = kOptions;
  none.max_iter = 0;
  const auto capped = solve_catenary_l0(none, 80.0, 30.0, 9000.0, 2e8, 50.0);
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(to_string(capped.error()), "catenary-l0-newton did not converge within 0 iterations");
}

// The stretched length adds the elastic elongation to L0: for a weightless
// cable (Simpson's rule) that is the chord; for a heavy one the closed form
// matches a fine numerical integral of the tension. d_dl0 is the change of
// the end forces of the forward solve when L0 changes with the ends held.
TEST(CableEndForces, StretchedLengthAndLengthSensitivity) {
  const auto bar = solve_catenary(kOptions, 30.0, 40.0, 49.9, 1e6, 0.0);
  ASSERT_TRUE(bar.has_value());
  expect_rel(bar->stretched_length(), 50.0, 1e-12, "weightless stretched length");

  struct Row {
    double dx, dz, l0, ea, w;
  };
  const Row rows[] = {
      {30.0, 40.0, 49.9, 1e6, 0.0},
      {100.0, 5.0, 99.95, 1e7, 0.5},  // series branch
      {100.0, 0.0, 102.0, 1e8, 100.0},
      {80.0, 30.0, 86.0, 2e5, 50.0},
  };
  for (const Row& r : rows) {
    const std::string what = "l0 " + std::to_string(r.l0) + " w " + std::to_string(r.w);
    const auto f = solve_catenary(kOptions, r.dx, r.dz, r.l0, r.ea, r.w);
    ASSERT_TRUE(f.has_value()) << what;
    // Midpoint rule over 20000 pieces of T(s).
    const int n = 20000;
    double integral = 0.0;
    for (int i = 0; i < n; ++i) {
      const double s = (i + 0.5) * r.l0 / n;
      integral += std::hypot(f->h, f->v1 + r.w * s) * r.l0 / n;
    }
    expect_rel(f->stretched_length() - r.l0, integral / r.ea, 1e-8, what);

    const double e = 1e-5 * r.l0;
    const auto longer = solve_catenary(kOptions, r.dx, r.dz, r.l0 + e, r.ea, r.w);
    const auto shorter = solve_catenary(kOptions, r.dx, r.dz, r.l0 - e, r.ea, r.w);
    ASSERT_TRUE(longer && shorter) << what;
    const auto [dh, dv] = f->d_dl0();
    EXPECT_NEAR(dh, (longer->h - shorter->h) / (2 * e), 1e-6 * std::fabs(dh)) << what;
    EXPECT_NEAR(dv, (longer->v1 - shorter->v1) / (2 * e), 1e-6 * std::hypot(dh, dv)) << what;
  }
}

TEST(CableRegime, Texts) {
  EXPECT_EQ(regime_text(CableRegime::Exact), "exact");
  EXPECT_EQ(regime_text(CableRegime::LinearSurrogate), "linear_surrogate");
}
