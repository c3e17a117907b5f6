// The force-based fibre element and the material-nonlinear driver: elastic fibre bars in a 3-D
// frame are the linear solve, the element's edge rules, the load stepping's trace and the
// driver's refusals.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/nonlinear/material_nl.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "elements/fiber_frame.hpp"
#include "fiber/fiber_bar_spec.hpp"
#include "fixtures.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/support.hpp"
#include "solver/symbolic.hpp"

using namespace asmtest;
namespace frame = welv_elements::fiber_frame;
namespace nl = welv_analysis::nonlinear;
using welv_fiber::engine::Fiber;

namespace {

const welv_fiber::ambient::AmbientLaw kSteel = welv_fiber::ambient::Bilinear{kE, 3.55e8, {}};

// Four fibres that carry the fixture section's area and both inertias: A/4 at (±a, ±b) with
// a² = Iz/A, b² = Iy/A.
std::vector<Fiber> section_fibers() {
  const double a = std::sqrt(kIz / kA);
  const double b = std::sqrt(kIy / kA);
  return {{a, b, kA / 4, 0}, {-a, b, kA / 4, 0}, {a, -b, kA / 4, 0}, {-a, -b, kA / 4, 0}};
}

// The driver's defaults, its inner section and element options among them.
nl::MaterialNlOptions options() { return {}; }

// A bent 3-D frame fixed at two feet, loaded along every axis at its three free nodes: bars in
// three orientations, so the local frames all enter.
Model bent_frame(double scale) {
  Model m = base_model();
  m.nodes = {{1, {0, 0, 0}}, {2, {0, 0, 3}}, {3, {4, 0, 3}}, {4, {4, 0, 0}}, {5, {4, 3, 3.5}}};
  m.bars = {bar(1, 1, 2), bar(2, 2, 3), bar(3, 4, 3), bar(4, 3, 5)};
  m.supports = {fixed(1), fixed(4)};
  const double s = scale;
  m.load_cases = {LoadCase{{Load{NodalForce{2, 3e4 * s, -1e4 * s, -5e4 * s, 2e3 * s, 0, 0}},
                            Load{NodalForce{3, 0, 2e4 * s, -8e4 * s, 0, -4e3 * s, 1e3 * s}},
                            Load{NodalForce{5, -1e4 * s, 5e3 * s, -2e4 * s, 1e3 * s, 2e3 * s,
                                            -3e3 * s}}},
                           std::nullopt, 1}};
  return m;
}

std::string text_of(const auto& r) { return r ? std::string("ok") : nl::to_string(r.error()); }

// The model with its fibre bars, validated, then solved.
auto solve(Model m, std::vector<welv_fiber::FiberBarSpec> specs, const nl::MaterialNlOptions& o) {
  m.fiber_bars = std::move(specs);
  return nl::solve_material_nl(asmtest::resolved(m), o);
}

TEST(FiberFrame, ElasticFibreBarsInA3DFrameAreTheLinearSolve) {
  const Model m = bent_frame(1.0);
  const auto linear = welv_analysis::solve_static(asmtest::resolved(m));
  ASSERT_TRUE(linear);
  const auto& u_lin = linear->cases.front().u_full;
  double scale = 0.0;
  for (double v : u_lin) scale = std::max(scale, std::fabs(v));
  for (std::uint64_t points : {3, 5, 7}) {
    std::vector<welv_fiber::FiberBarSpec> specs;
    // Bars 1, 2 and 4 fibre bars, bar 3 linear: both kinds in one system.
    for (std::int64_t b : {1, 2, 4}) {
      specs.push_back({welv_fiber::GaussLobatto{points}, section_fibers(), {kSteel}, b});
    }
    const auto r = solve(m, specs, options());
    ASSERT_TRUE(r) << text_of(r);
    for (std::size_t d = 0; d < u_lin.size(); ++d) {
      EXPECT_NEAR(r->u_full[d], u_lin[d], 1e-9 * scale) << "points " << points << " DOF " << d;
    }
    ASSERT_EQ(r->basic_forces.size(), 3U);
    EXPECT_EQ(r->section_states.front().second.size(), points);
  }
}

TEST(FiberFrame, SubstepsTraceAndAnEmptyCase) {
  Model m = bent_frame(1.0);
  std::vector<welv_fiber::FiberBarSpec> specs = {
      {welv_fiber::GaussLobatto{4}, section_fibers(), {kSteel}, 2}};
  auto o = options();
  o.substeps = 3;
  // Every factorisation of the run on one symbolic analysis.
  const std::uint64_t before = welv_solver::symbolic_analyses_made();
  const auto r = solve(m, specs, o);
  ASSERT_TRUE(r) << text_of(r);
  EXPECT_EQ(welv_solver::symbolic_analyses_made() - before, 1u);
  // One entry per substep start plus one per accepted iteration; each substep is linear here.
  EXPECT_EQ(r->residual_trace.size(), r->iterations + 3);
  m.load_cases.front().loads.clear();
  const auto none = solve(m, specs, o);
  ASSERT_TRUE(none) << text_of(none);
  EXPECT_EQ(none->iterations, 0U);
  EXPECT_EQ(none->residual_trace, std::vector<double>(3, 0.0));
  EXPECT_TRUE(std::ranges::all_of(none->u_full, [](double v) { return v == 0.0; }));
}

TEST(FiberFrame, ElementRules) {
  const auto fibers = section_fibers();
  auto make = [&](welv_fiber::IntegrationRule rule, std::optional<double> gasy,
                  std::optional<double> gasz) {
    return frame::FiberFrameElement::create(2.0, 1e7, gasy, gasz, rule, fibers, {kSteel});
  };
  auto text = [](const auto& r) { return r ? std::string("ok") : frame::to_string(r.error()); };
  EXPECT_EQ(text(make(welv_fiber::GaussLobatto{8}, {}, {})),
            "bad frame-element input: GaussLobatto points must be in 1..=7");
  EXPECT_EQ(text(make(welv_fiber::Concentrated{0.5, 0.2}, 1e9, {})).substr(0, 45),
            "elastic basic flexibility is singular: a defo");
  EXPECT_EQ(text(make(welv_fiber::Concentrated{0.5, 0.2}, 1e9, 1e9)), "ok");
  EXPECT_EQ(text(make(welv_fiber::GaussLobatto{1}, {}, {})).substr(0, 45),
            "elastic basic flexibility is singular: a defo");
  const auto two = make(welv_fiber::GaussLobatto{2}, {}, {});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->stations, (std::vector<std::pair<double, double>>{{0.0, 1.0}, {1.0, 1.0}}));
  EXPECT_EQ(frame::station_xis(*make(welv_fiber::GaussLobatto{3}, {}, {})),
            (std::vector<double>{0.0, 0.5, 1.0}));
  // Zero deformations from rest: q = 0 at once, k the elastic stiffness.
  const auto el = make(welv_fiber::GaussLobatto{3}, {}, {});
  const auto st = frame::eval(*el, frame::Vec6::Zero(), nullptr, options().section,
                              options().element);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->iterations, 0U);
  EXPECT_EQ(st->q, frame::Vec6::Zero());
  EXPECT_NEAR(st->k(2, 2), 4 * kE * kIz / 2.0, 1e-6 * kE * kIz);
  EXPECT_NEAR(st->k(2, 3), 2 * kE * kIz / 2.0, 1e-6 * kE * kIz);
}

// A cut increment starts again from the last equilibrium, elements included: a run whose whole
// load fails first and is then reached in halves ends where the run in two substeps ends. A
// 3 m reinforced-concrete cantilever (10 x 10 concrete fibres, 20 bars) under an axial
// compression and a tip force near its capacity, with too few iterations for the whole load.
TEST(FiberFrame, ACutIncrementRestartsFromTheLastEquilibrium) {
  std::vector<Fiber> fibers;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) fibers.push_back({-0.18 + 0.04 * i, -0.18 + 0.04 * j, 16e-4, 0});
  }
  for (int k = 0; k < 6; ++k) {
    const double c = -0.15 + 0.06 * k;
    fibers.push_back({c, -0.15, 2.01e-4, 1});
    fibers.push_back({c, 0.15, 2.01e-4, 1});
    if (k > 0 && k < 5) {
      fibers.push_back({-0.15, c, 2.01e-4, 1});
      fibers.push_back({0.15, c, 2.01e-4, 1});
    }
  }
  namespace ambient = welv_fiber::ambient;
  const std::vector<welv_fiber::FiberBarSpec> specs = {
      {welv_fiber::GaussLobatto{5}, fibers,
       {*ambient::ec2_parabola_rectangle(30e6, 20e6), *ambient::ec3_bilinear(200e9, 500e6, {})},
       1}};
  Model m = base_model();
  m.nodes = {{1, {0, 0, 0}}, {2, {3, 0, 0}}};
  m.bars = {bar(1, 1, 2)};
  m.supports = {fixed(1)};
  m.load_cases = {LoadCase{{Load{NodalForce{2, -320e3, 0, 97e3, 0, 0, 0}}}, std::nullopt, 1}};
  auto o = options();
  o.max_iterations = 4;
  const auto whole = solve(m, specs, o);
  o.substeps = 2;
  const auto halves = solve(m, specs, o);
  ASSERT_TRUE(whole) << text_of(whole);
  ASSERT_TRUE(halves) << text_of(halves);
  // More converged increments than substeps: the whole load was cut.
  ASSERT_GT(whole->residual_trace.size(), whole->iterations + 1);
  double scale = 0.0;
  for (double v : halves->u_full) scale = std::max(scale, std::fabs(v));
  for (std::size_t d = 0; d < halves->u_full.size(); ++d) {
    EXPECT_NEAR(whole->u_full[d], halves->u_full[d], 1e-14 * scale) << "DOF " << d;
  }
}

TEST(FiberFrame, DriverRefusals) {
  const Model m = bent_frame(1.0);
  std::vector<welv_fiber::FiberBarSpec> specs = {
      {welv_fiber::GaussLobatto{5}, section_fibers(), {kSteel}, 2}};
  auto o = options();
  o.tol_abs = -1e-30;
  EXPECT_EQ(text_of(solve(m, specs, o)),
            "bad material-NL options: tol_abs must be finite and >= 0");
  o = options();
  o.corotational = true;
  EXPECT_EQ(text_of(solve(m, specs, o)).substr(0, 41),
            "corot x material-NL composition is not su");
  Model loose = m;
  loose.nodes.push_back({6, {9, 9, 9}});
  EXPECT_EQ(text_of(solve(loose, specs, options())),
            "node 6 component 0 is free but no bar attaches to it — block it with a support");
  // Far beyond the frame's capacity, with a small budget: no convergence, the residual (over the
  // reference load) in the exponent form, and the last load factor in equilibrium.
  o = options();
  o.max_iterations = 2;
  o.max_backtracks = 1;
  const Model heavy = bent_frame(1e3);
  const std::string t = text_of(solve(heavy, specs, o));
  EXPECT_TRUE(t.starts_with("material-NL Newton: no convergence in substep 1/1 after 1 ")) << t;
  const std::regex refusal(R"(\(residual \d\.\d{3}e-?\d+ > tol \d\.\d{3}e-\d+\): )"
                           R"(no equilibrium found beyond load factor 0\.0\d+ )");
  EXPECT_TRUE(std::regex_search(t, refusal)) << t;
}

}  // namespace
