// The staged cable increment against the closed form of a weightless cable pulling a node held
// by a bar: activation, a change of unstrained length from an equilibrium state, and a cable
// between two fully blocked nodes whose pull goes straight into the reactions.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "fixtures.hpp"

#include "analysis/cables/cable_increment.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

using namespace welv_model;
using namespace welv_analysis::cables;
using welv_analysis::CaseResult;
using asmtest::blocked;
using asmtest::fixed;
using asmtest::must;

namespace {

constexpr double kEa = 1e5;
constexpr double kBarK = 1e3;  // axial stiffness EA/L of the bar B-C

// A cable from A (node 1, fixed) to B (node 2, free along X only), B held by a bar B-C of axial
// stiffness kBarK against the fixed node C (node 3).
Model frame() {
  Model m = asmtest::base_model();
  m.materials[0].e = kBarK * 10.0;  // the section's area is 1, the bar is 10 long
  m.sections[0].kind = ConstantSection{asmtest::props(1.0, 1e-2, 1e-2, 1e-2)};
  m.nodes = {{1, {0, 0, 0}}, {2, {100, 0, 0}}, {3, {110, 0, 0}}};
  m.bars = {asmtest::bar(1, 2, 3)};
  m.supports = {fixed(1), blocked(2, {false, true, true, true, true, true}), fixed(3)};
  m.cable_elements = {{1, 1, 2, 99.9, kEa, 0.0}};
  return m;
}

// The displacement of B at equilibrium with a cable of unstrained length l0:
// k (-u) = ea (100 + u - l0) / l0.
double closed_u(double l0) { return -(kEa / l0) * (100.0 - l0) / (kBarK + kEa / l0); }

CableSpec spec(bool active, double ledger, double l0) {
  return CableSpec{active, ledger, 1, 0, 1, kEa, 0.0, l0};
}

LoadCase empty_case() { return LoadCase{{}, std::nullopt, 1}; }

double sum_x(const CaseResult& r) {
  double s = 0.0;
  for (std::size_t p = 0; p < 3; ++p) s += r.reactions.all()[6 * p];
  return s;
}

}  // namespace

TEST(CableIncrement, ActivationThenShorteningMatchTheClosedForm) {
  const Model m = frame();
  const auto opts = increment_catenary_options();
  std::vector<double> base(18, 0.0);
  const std::vector<CableSpec> on = {spec(false, 0.0, 99.9)};
  const CaseResult first = must(solve_cable_increment(m, empty_case(), base, on, opts));
  const double u1 = closed_u(99.9);
  EXPECT_NEAR(first.u_full[6], u1, 1e-9 * std::fabs(u1));
  EXPECT_TRUE(first.non_superposable);
  // No external load: the supports balance the cable pull and the bar.
  const double t1 = kEa * (100.0 + u1 - 99.9) / 99.9;
  EXPECT_NEAR(first.reactions.all()[0], -t1, 1e-8 * t1);
  EXPECT_NEAR(sum_x(first), 0.0, 1e-9 * t1);

  // From that state, shorten the cable: the increment is the difference of the two closed forms.
  base[6] = first.u_full[6];
  const std::vector<CableSpec> shorter = {spec(true, 99.9, 99.8)};
  const CaseResult second = must(solve_cable_increment(m, empty_case(), base, shorter, opts));
  const double u2 = closed_u(99.8);
  EXPECT_NEAR(second.u_full[6], u2 - u1, 1e-9 * std::fabs(u2));
  EXPECT_NEAR(sum_x(second), 0.0, 1e-9 * t1);

  // An active cable at its ledger length and no load: nothing moves.
  const std::vector<CableSpec> same = {spec(true, 99.9, 99.9)};
  const CaseResult none = must(solve_cable_increment(m, empty_case(), base, same, opts));
  EXPECT_NEAR(none.u_full[6], 0.0, 1e-12);
}

TEST(CableIncrement, FullyBlockedActivationPutsThePullIntoTheReactions) {
  Model m;
  m.nodes = {{1, {0, 0, 0}}, {2, {30, 0, 40}}};
  m.supports = {fixed(1), fixed(2)};
  m.cable_elements = {{1, 1, 2, 49.95, 1e6, 0.0}};
  const std::vector<double> base(12, 0.0);
  const std::vector<CableSpec> specs = {{false, 0.0, 1, 0, 1, 1e6, 0.0, 49.95}};
  const CaseResult r =
      must(solve_cable_increment(m, empty_case(), base, specs, increment_catenary_options()));
  const double t = 1e6 * (50.0 - 49.95) / 49.95;
  const std::vector<double>& q = r.reactions.all();
  EXPECT_NEAR(q[0], -0.6 * t, 1e-9 * t);
  EXPECT_NEAR(q[2], -0.8 * t, 1e-9 * t);
  EXPECT_NEAR(q[6], 0.6 * t, 1e-9 * t);
  EXPECT_NEAR(q[8], 0.8 * t, 1e-9 * t);
  EXPECT_TRUE(r.bar_forces.empty());
  for (double u : std::vector<double>(r.u_full)) EXPECT_EQ(u, 0.0);
}

TEST(CableIncrement, AnchorOnlyNodeWithFreeRotationsIsRefused) {
  Model m = frame();
  m.supports[1] = blocked(2, {false, true, true, false, false, false});
  m.bars.clear();
  const std::vector<double> base(18, 0.0);
  const std::vector<CableSpec> on = {spec(false, 0.0, 99.9)};
  auto r = solve_cable_increment(m, empty_case(), base, on, increment_catenary_options());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(to_string(r.error()).find("node 2 component 3 is free"), std::string::npos)
      << to_string(r.error());
}
