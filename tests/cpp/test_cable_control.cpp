// Tension control: lengths that give a target tension, the closed form of a
// weightless cable, and the failures of the bracket and of the root search.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "cable/control.hpp"

using namespace welv_cable;
using welv_cable::CableEndForces;
using welv_cable::CatenaryOptions;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const CatenaryOptions kOptions{100, 1e-12, 200, 1e-13};
using K = TensionTarget::Kind;

double measured(K kind, const CableEndForces& f) {
  return kind == K::H ? f.h : kind == K::T1 ? f.t1() : f.t2();
}

}  // namespace

// The found length gives the target tension, and the forces returned are the
// cable solved at that length.
TEST(TensionControl, ReachesTheTarget) {
  struct Row {
    const char* what;
    TensionTarget target;
    double dx, dz, ea, w;
    double l0;  // NaN where only the tension is checked
    double h;
  };
  const Row rows[] = {
      {"H 6000", {K::H, 6000.0}, 100, 0, 1e8, 50, 102.91202145554807, 6000.0},
      {"T1 7000", {K::T1, 7000.0}, 100, 0, 1e8, 50, 102.46552607785001, 6514.4462526367811},
      {"T2 on a rising chord", {K::T2, 2e4}, 80, 30, 2e8, 50, kNaN, kNaN},
      {"T1 on a rising chord", {K::T1, 2e4}, 80, 30, 2e8, 50, kNaN, kNaN},
      {"H, soft and light", {K::H, 3e3}, 60, -20, 1e5, 0.8, kNaN, kNaN},
  };
  for (const Row& r : rows) {
    const auto got = solve_tension_control(r.target, kOptions, r.dx, r.dz, r.ea, r.w);
    ASSERT_TRUE(got.has_value()) << r.what << ": " << to_string(got.error());
    const auto& [l0, f] = *got;
    EXPECT_EQ(f.l0, l0) << r.what;
    EXPECT_NEAR(measured(r.target.kind, f), r.target.value, 1e-9 * r.target.value) << r.what;
    if (!std::isnan(r.l0)) {
      EXPECT_NEAR(l0, r.l0, 1e-8 * r.l0) << r.what;
    }
    if (!std::isnan(r.h)) {
      EXPECT_NEAR(f.h, r.h, 1e-8 * r.h) << r.what;
    }
    const auto again = solve_catenary(kOptions, r.dx, r.dz, l0, r.ea, r.w);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->h, f.h) << r.what;
    EXPECT_EQ(again->v1, f.v1) << r.what;
  }
}

// A weightless cable is a straight bar: L0 = chord·EA/(EA + T), with
// T = H·chord/dx for a target on H.
TEST(TensionControl, WeightlessCableInClosedForm) {
  const auto h = solve_tension_control({K::H, 1000.0}, kOptions, 30.0, 40.0, 1e6, 0.0);
  ASSERT_TRUE(h.has_value()) << to_string(h.error());
  EXPECT_NEAR(h->first, 49.916805324459235, 1e-12 * 50);
  EXPECT_NEAR(h->second.t1(), 1666.6666666666667, 1e-9 * 1666.0);
  EXPECT_NEAR(h->second.h, 1000.0, 1e-9 * 1000.0);
  for (K kind : {K::T1, K::T2}) {
    const auto t = solve_tension_control({kind, 2500.0}, kOptions, 30.0, -40.0, 1e6, -0.0);
    ASSERT_TRUE(t.has_value()) << to_string(t.error());
    EXPECT_DOUBLE_EQ(t->first, 50.0 * 1e6 / (1e6 + 2500.0));
    EXPECT_NEAR(measured(kind, t->second), 2500.0, 1e-9 * 2500.0);
  }
  // Above the tension at chord/1.045 the target is out of reach, as for a
  // heavy cable.
  const double shortest = 50.0 / 1.045;
  const auto cap = solve_tension_control({K::T1, 46000.0}, kOptions, 30.0, 40.0, 1e6, 0.0);
  ASSERT_FALSE(cap.has_value());
  EXPECT_EQ(cap.error(), (CableError{CableError::BracketFailed{shortest, shortest}}));
}

// The refusals: the target first, then the first trial solve's own checks;
// a bracket that cannot be found in each of its three ways; the root search
// cap.
TEST(TensionControl, Refusals) {
  struct Row {
    const char* what;
    TensionTarget target;
    double dx, dz, ea, w;
    std::string text;
  };
  const Row rows[] = {
      {"target NaN before dx", {K::T2, kNaN}, kNaN, 0, 1, 1,
       "non-finite cable input: target tension"},
      {"target 0", {K::H, 0.0}, kNaN, 0, 1, 1, "tension-control target must be > 0 (got 0)"},
      {"target < 0", {K::T1, -3.5}, 10, 0, 1, 1, "tension-control target must be > 0 (got -3.5)"},
      {"dx", {K::H, 1.0}, kNaN, 0, 1, 1, "non-finite cable input: dx"},
      {"ea NaN, weightless", {K::H, 1.0}, 3, 4, kNaN, 0, "non-finite cable input: ea"},
      {"ea 0, weightless", {K::T1, 1.0}, 3, 4, 0, 0, "cable EA must be > 0 (got 0)"},
      {"w", {K::H, 1.0}, 3, 4, 1e6, -2, "cable weight per length must be >= 0 (got -2)"},
      {"vertical, weightless", {K::H, 1.0}, 0, 4, 1e6, 0,
       "vertical cable chord (horizontal projection 0 vs scale 4): the (H,V) catenary "
       "parameterization degenerates; vertical hangers are not supported"},
      {"above the elastic cap", {K::H, 1e7}, 104.5, 0, 1e8, 50,
       "tension control could not bracket the taut-branch root on L0 in [100, 100]: target "
       "tension above the elastic cap or below the self-weight floor"},
  };
  for (const Row& r : rows) {
    const auto got = solve_tension_control(r.target, kOptions, r.dx, r.dz, r.ea, r.w);
    ASSERT_FALSE(got.has_value()) << r.what;
    EXPECT_EQ(to_string(got.error()), r.text) << r.what;
  }

  // H keeps falling as a cable lengthens: below the H of the longest length
  // tried the widening runs out.
  const double shortest = 100.0 / 1.045;
  const auto low_h = solve_tension_control({K::H, 1.0}, kOptions, 100.0, 0.0, 1e8, 1.0);
  ASSERT_FALSE(low_h.has_value());
  EXPECT_EQ(low_h.error(),
            (CableError{CableError::BracketFailed{shortest, 18.679185894122995 * shortest}}));

  // The end tension of a heavy cable passes a minimum: below it the widening
  // stops at the first step where the tension rises again.
  const auto low_t = solve_tension_control({K::T1, 100.0}, kOptions, 100.0, 0.0, 1e8, 100.0);
  ASSERT_FALSE(low_t.has_value());
  const auto* bracket = std::get_if<CableError::BracketFailed>(&low_t.error().kind);
  ASSERT_NE(bracket, nullptr) << to_string(low_t.error());
  const double j = std::round(std::log(bracket->upper / shortest) / std::log(1.05));
  ASSERT_GE(j, 2.0);
  EXPECT_EQ(bracket->upper, shortest * std::pow(1.05, j));
  EXPECT_EQ(bracket->lower, shortest * std::pow(1.05, j - 1));
  const auto at_lower = solve_catenary(kOptions, 100.0, 0.0, bracket->lower, 1e8, 100.0);
  const auto at_upper = solve_catenary(kOptions, 100.0, 0.0, bracket->upper, 1e8, 100.0);
  ASSERT_TRUE(at_lower && at_upper);
  EXPECT_GT(at_upper->t1(), at_lower->t1());
  EXPECT_GT(at_lower->t1(), 100.0);

  // The root search's own cap, reached at once when it is 0.
  CatenaryOptions capped = kOptions;
  capped.brent_max_iter = 0;
  const auto none = solve_tension_control({K::H, 6000.0}, capped, 100.0, 0.0, 1e8, 50.0);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(to_string(none.error()), "brent-tension-control did not converge within 0 iterations");
  capped.brent_max_iter = 2;
  const auto two = solve_tension_control({K::H, 6000.0}, capped, 100.0, 0.0, 1e8, 50.0);
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error(), (CableError{CableError::NotConverged{"brent-tension-control", 2}}));
}
