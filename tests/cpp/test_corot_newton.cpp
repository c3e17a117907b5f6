// Co-rotational statics: option and scope refusals in their order with their texts, the
// cantilever under an axial force, a small tip load and an end moment that rolls it into a
// polygon, the trace and iteration counts, non-convergence, one symbolic analysis per run, and
// the fixed tangent pattern against the matrix built from triplets.
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "fixtures.hpp"

#include "analysis/base/fixed_pattern.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/nonlinear/corot_system.hpp"
#include "analysis/nonlinear/newton.hpp"
#include "common/number_text.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
#include "solver/symbolic.hpp"

using namespace welv_model;
using namespace welv_analysis::nonlinear;
using asmtest::el8;
using asmtest::must;
using asmtest::nodal_case;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kPi = std::numbers::pi;

// The values Model.solve_nonlinear passes by default.
NonlinearOptions defaults() { return {30, 1e-10, 0.0, 1e-12, 0.0, 1, 40, "substeps"}; }

// The options and the model's scope judged, then the model validated, then the solve.
std::string error_text(const Model& m, const NonlinearOptions& o = defaults()) {
  auto r = welv_analysis::on_model(
      m, [&](const Model& bare) { return check_nonlinear_arguments(bare, o); },
      [&](const ValidatedModel& v) { return solve_nonlinear(v, o); },
      [](welv_analysis::AnalysisError e) {
        return NonlinearError{NonlinearError::Analysis{std::move(e)}};
      });
  return r ? std::string("ok") : to_string(r.error());
}

double rel(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

// Component `dof` of node `id` (ids are positions + 1 in these models).
double at(const std::vector<double>& full, Id id, std::size_t dof) {
  return full[static_cast<std::size_t>(id - 1) * 6 + dof];
}

// EL8 under a moment about Y at its tip: 8.4e6 sin(pi/16) = (EI/l) sin(2 alpha) turns every one
// of the 8 chords of 0.25 m by pi/16 against the previous one (alpha = pi/32 at each end against
// its chord), so the tip turns by pi/2 and the nodes lie on a polygon.
constexpr double kTipMoment = 1638758.70493548;

Model el8_with(NodalForce f) {
  Model m = el8();
  f.node = 9;
  m.load_cases = {nodal_case(1, f)};
  return m;
}

TEST(NonlinearOptions, FirstBrokenRuleInOrder) {
  struct Row {
    std::function<void(NonlinearOptions&)> edit;
    const char* reason;
  };
  const Row rows[] = {
      {[](auto& o) { o.max_iterations = 0; o.substeps = 0; }, "max_iterations must be >= 1"},
      {[](auto& o) { o.substeps = 0; }, "substeps must be >= 1"},
      {[](auto& o) { o.max_backtracks = 0; }, "max_backtracks must be >= 1"},
      {[](auto& o) { o.tol_rel = 0.0; }, "tol_rel must be finite and > 0"},
      {[](auto& o) { o.tol_rel = kNaN; }, "tol_rel must be finite and > 0"},
      {[](auto& o) { o.tol_rel = 5e-324; },
       "tol_rel must be at least 1e-15 (got 5e-324): doubles resolve no finer relative tolerance"},
      {[](auto& o) { o.tol_abs = -1e-300; }, "tol_abs must be finite and >= 0"},
      {[](auto& o) { o.tol_energy_rel = kInf; }, "tol_energy_rel must be finite and > 0"},
      {[](auto& o) { o.tol_energy_rel = 9e-16; },
       "tol_energy_rel must be at least 1e-15 (got 9e-16): doubles resolve no finer relative "
       "tolerance"},
      {[](auto& o) { o.tol_energy_abs = kNaN; }, "tol_energy_abs must be finite and >= 0"},
  };
  // Options are checked before the model: this one has no load case.
  for (const Row& row : rows) {
    NonlinearOptions o = defaults();
    row.edit(o);
    EXPECT_EQ(error_text(el8(), o), std::string("bad nonlinear options: ") + row.reason);
  }
  // -0.0 passes the >= 0 rules, the finest tolerance the others: the model is looked at.
  NonlinearOptions o = defaults();
  o.tol_abs = -0.0;
  o.tol_rel = 1e-15;
  o.tol_energy_rel = 1e-15;
  EXPECT_EQ(error_text(el8(), o),
            "co-rotational analysis is nonlinear: exactly one load case is required (got 0; no "
            "superposition)");
}

TEST(CorotSystem, ScopeRefusalsInOrder) {
  const auto with_case = [](Model m) {
    m.load_cases = {nodal_case(1, NodalForce{9, 0, 0, -1.0})};
    return m;
  };
  struct Row {
    const char* what;
    std::function<void(Model&)> edit;
    std::string text;
  };
  const Row rows[] = {
      {"two cases", [](Model& m) { m.load_cases.push_back(m.load_cases.front()); },
       "co-rotational analysis is nonlinear: exactly one load case is required (got 2; no "
       "superposition)"},
      {"a cable before a release",
       [](Model& m) {
         m.cable_elements.push_back({});
         m.bars[2].releases.ry_ex = true;
       },
       "model carries cable elements: cables enter ONLY solve_cable_static; the co-rotational "
       "analysis does not take them"},
      {"a release before an offset of the same bar",
       [](Model& m) {
         m.bars[2].ecc_or = welv_model::Vec3{0, 0, 0.1};
         m.bars[2].releases.rz_or = true;
       },
       "bar 3 carries ART end releases: the co-rotational analysis does not take them"},
      {"an offset before soil of the same bar",
       [](Model& m) {
         m.bars[3].soil = SoilProps{1, 1, 1, 0};
         m.bars[3].ecc_ex = welv_model::Vec3{0, 0, 0.1};
       },
       "bar 4 carries EXC eccentric offsets: the co-rotational analysis does not take them"},
      {"soil zones on a later bar before a variable section on an earlier one",
       [](Model& m) {
         m.sections.push_back({2, std::nullopt,
                               VarParaSection{asmtest::props(0.01, 2e-5, 1e-5, 1e-5),
                                              asmtest::props(0.01, 2e-5, 1e-5, 1e-5),
                                              asmtest::props(0.01, 2e-5, 1e-5, 1e-5)}});
         m.bars[1].section = 2;
         m.bars[5].soil_zones = {SoilZone{SoilProps{1, 1, 1, 0}, 0.1}};
       },
       "bar 6 carries Winkler soil: the co-rotational analysis does not take it"},
      {"a variable section before a support",
       [](Model& m) {
         m.sections.push_back({2, std::nullopt,
                               VarParaSection{asmtest::props(0.01, 2e-5, 1e-5, 1e-5),
                                              asmtest::props(0.01, 2e-5, 1e-5, 1e-5),
                                              asmtest::props(0.01, 2e-5, 1e-5, 1e-5)}});
         m.bars[1].section = 2;
         m.supports.push_back({5, {}, ElasticDiagSupport{}, std::nullopt});
       },
       "bar 2 has a variable (VAR) section: the co-rotational analysis takes prismatic bars only"},
      {"an elastic support",
       [](Model& m) { m.supports.push_back({5, {}, ElasticDiagSupport{}, std::nullopt}); },
       "support at node 5: elastic (diagonal) support \u2014 co-rotational supports are RIGID "
       "only"},
      {"a unilateral support",
       [](Model& m) { m.supports.push_back({6, {}, UnilateralSupport{}, std::nullopt}); },
       "support at node 6: DECOL unilateral support \u2014 co-rotational supports are RIGID only"},
      {"a coupled elastic support",
       [](Model& m) { m.supports.push_back({7, {}, ElasticFullSupport{}, std::nullopt}); },
       "support at node 7: coupled elastic support \u2014 co-rotational supports are RIGID only"},
      {"a rotated support frame, however small the angle",
       [](Model& m) { m.supports.front().rot_alpha = 1e-300; },
       "support at node 1: ROT support frame (rot_alpha) \u2014 co-rotational supports are RIGID "
       "only"},
      {"a bar load after a nodal force",
       [](Model& m) {
         m.load_cases.front().loads.push_back(BarUniform{LoadFrame::Global, 2, 0, 0, -1});
         m.load_cases.front().loads.push_back(SelfWeight{});
       },
       "load class BarUniform is not supported by the co-rotational analysis (nodal forces only: "
       "linear fixed-end load vectors rotate with the element and need a corotated consistent "
       "treatment)"},
      {"self weight",
       [](Model& m) { m.load_cases.front().loads = {SelfWeight{}}; },
       "load class SelfWeight is not supported by the co-rotational analysis (nodal forces only: "
       "linear fixed-end load vectors rotate with the element and need a corotated consistent "
       "treatment)"},
      {"validation after the scope", [](Model& m) { m.bars[0].n2 = 99; },
       "analysis layer failed: model error: bar 1 references missing node 99"},
      {"a node no bar touches",
       [](Model& m) { m.nodes.push_back({10, {5, 5, 5}}); },
       "node 10 component 0 is free but no bar attaches to it \u2014 the tangent would be "
       "structurally singular; block it with a support"},
      {"its rotations only free",
       [](Model& m) {
         m.nodes.push_back({10, {5, 5, 5}});
         m.supports.push_back({10, {true, true, true, false, true, true}, RigidSupport{},
                               std::nullopt});
       },
       "node 10 component 3 is free but no bar attaches to it \u2014 the tangent would be "
       "structurally singular; block it with a support"},
  };
  for (const Row& row : rows) {
    Model m = with_case(el8());
    row.edit(m);
    EXPECT_EQ(error_text(m), row.text) << row.what;
  }
  // A rigid support with a zero angle is accepted.
  Model m = with_case(el8());
  m.supports.front().rot_alpha = 0.0;
  EXPECT_EQ(error_text(m), "ok");
}

// Under an axial force the chords stay straight and the stretch is linear: F l / EA per bar.
TEST(CorotStatics, AxialForceStretchesEveryBarByFlOverEA) {
  const Model loaded = el8_with({.fx = 2.1e8});
  const NonlinearResults r = must(solve_nonlinear(asmtest::resolved(loaded), defaults()));
  EXPECT_LE(rel(at(r.u_full, 9, 0), 0.2), 1e-12);
  ASSERT_EQ(r.bar_deformations.size(), 8u);
  for (const BarDeformations& d : r.bar_deformations) {
    EXPECT_LE(rel(d.values[0], 0.025), 1e-12) << d.bar;
    for (std::size_t k = 1; k < 7; ++k) EXPECT_EQ(d.values[k], 0.0) << d.bar;
  }
  // Index 6 of the local forces is the axial force at the extremity, tension positive.
  EXPECT_LE(rel(r.bar_forces_local[7].values[6], 2.1e8), 1e-12);
  EXPECT_EQ(r.bar_forces_local[7].bar, 8);
  EXPECT_LE(rel(at(r.reactions, 1, 0), -2.1e8), 1e-12);
}

// A small tip load is the linear cantilever: -P L^3 / (3 EI).
TEST(CorotStatics, SmallTipLoadIsTheLinearCantilever) {
  const Model loaded = el8_with({.fz = -1.0});
  const NonlinearResults r = must(solve_nonlinear(asmtest::resolved(loaded), defaults()));
  EXPECT_LE(rel(at(r.u_full, 9, 2), -1.26984126984127e-6), 1e-12);
  EXPECT_LE(rel(at(r.reactions, 1, 2), 1.0), 1e-9);
  EXPECT_LE(rel(at(r.reactions, 1, 4), -2.0), 1e-9);
}

// The end moment bends every chord of 0.25 m by pi/16 against its neighbour: node k + 1 sits at
// the end of k chords of directions pi/32, 3 pi/32, ... (positive rotation about Y turns x
// towards -z).
TEST(CorotStatics, EndMomentRollsTheCantileverIntoAPolygon) {
  NonlinearOptions o = defaults();
  o.substeps = 8;
  const std::uint64_t before = welv_solver::symbolic_analyses_made();
  const Model loaded = el8_with({.my = kTipMoment});
  const NonlinearResults r = must(solve_nonlinear(asmtest::resolved(loaded), o));
  EXPECT_EQ(welv_solver::symbolic_analyses_made() - before, 1u);

  struct Row {
    Id node;
    std::size_t dof;
    double want;
  };
  const Row rows[] = {
      {9, 4, kPi / 2},     {9, 0, -0.724712845327709}, {9, 2, -1.27528715467229},
      {5, 4, kPi / 4},     {5, 0, -0.0982358049711256}, {5, 2, -0.373522959643417},
  };
  for (const Row& row : rows) {
    EXPECT_LE(rel(at(r.u_full, row.node, row.dof), row.want), 1e-8) << row.node << " " << row.dof;
  }
  // The polygon in closed form, every node.
  for (int k = 1; k <= 8; ++k) {
    double x = 0.0;
    double z = 0.0;
    for (int c = 0; c < k; ++c) {
      const double angle = (2 * c + 1) * kPi / 32;
      x += 0.25 * std::cos(angle);
      z -= 0.25 * std::sin(angle);
    }
    EXPECT_NEAR(at(r.u_full, k + 1, 0), x - 0.25 * k, 1e-9) << k;
    EXPECT_NEAR(at(r.u_full, k + 1, 2), z, 1e-9) << k;
  }
  EXPECT_LE(rel(at(r.reactions, 1, 4), -kTipMoment), 1e-8);
  // Pure bending: every bar keeps its length and turns its ends by -+alpha about local z ... y.
  for (const BarDeformations& d : r.bar_deformations) {
    EXPECT_NEAR(d.values[0], 0.0, 1e-12);
    EXPECT_NEAR(d.values[2], -std::sin(kPi / 32), 1e-9);
    EXPECT_NEAR(d.values[5], std::sin(kPi / 32), 1e-9);
  }
  // One trace entry at the start of each substep, one per accepted iteration.
  EXPECT_EQ(r.residual_trace.size(), o.substeps + r.iterations);
  EXPECT_GE(r.iterations, 2 * o.substeps);
  EXPECT_EQ(r.node_ids, (std::vector<Id>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// F8 pushed to 1.2 times its critical load under a small lateral force sways to a bent
// equilibrium; full Newton steps get there (steps halved until the residual drops stall before
// the last substep). The base moment is that of the forces at the displaced tip.
TEST(CorotStatics, ColumnBeyondItsCriticalLoadSwaysToEquilibrium) {
  Model m = asmtest::f8();
  m.load_cases = {nodal_case(1, NodalForce{9, 1e3, 0, -2.5e5, 0, 0, 0})};
  NonlinearOptions o = defaults();
  o.substeps = 5;
  const NonlinearResults r = must(solve_nonlinear(asmtest::resolved(m), o));
  const double dx = at(r.u_full, 9, 0);
  const double dz = at(r.u_full, 9, 2);
  EXPECT_GT(dx, 1.0);
  EXPECT_LE(rel(at(r.reactions, 1, 4), -((5.0 + dz) * 1e3 - dx * -2.5e5)), 1e-9);
  EXPECT_LE(rel(at(r.reactions, 1, 2), 2.5e5), 1e-9);
}

TEST(CorotStatics, ZeroLoadConvergesAtEverySubstepStart) {
  NonlinearOptions o = defaults();
  o.substeps = 3;
  const NonlinearResults r = must(solve_nonlinear(asmtest::resolved(el8_with({})), o));
  EXPECT_EQ(r.iterations, 0u);
  EXPECT_EQ(r.residual_trace, (std::vector<double>{0.0, 0.0, 0.0}));
  for (double v : r.u_full) EXPECT_EQ(v, 0.0);
  for (double v : r.reactions) EXPECT_EQ(v, 0.0);
}

TEST(CorotStatics, NoConvergenceReportsTheTraceAndTheStoppingSubstep) {
  // One iteration allowed: the first substep stops after it, its residual above the tolerance.
  NonlinearOptions o = defaults();
  o.substeps = 8;
  o.max_iterations = 1;
  auto r = solve_nonlinear(asmtest::resolved(el8_with({.my = kTipMoment})), o);
  ASSERT_FALSE(r.has_value());
  const auto* nc = std::get_if<NonlinearError::NotConverged>(&r.error().kind);
  ASSERT_NE(nc, nullptr) << to_string(r.error());
  EXPECT_EQ(nc->substep, 1u);
  EXPECT_EQ(nc->substeps, 8u);
  EXPECT_EQ(nc->iterations, 1u);
  ASSERT_EQ(nc->trace.size(), 2u);
  EXPECT_EQ(nc->residual, nc->trace.back());
  EXPECT_EQ(to_string(r.error()),
            fmt::format("corot Newton: no convergence in substep 1/8 after 1 iterations (residual "
                        "{:.3e} > tol {:.3e}); try more substeps",
                        welv_common::Num{nc->residual}, welv_common::Num{nc->tolerance}));
  // A caller that fixes the substeps (a staged increment) is not told to take more.
  o.substeps_argument = {};
  r = solve_nonlinear(asmtest::resolved(el8_with({.my = kTipMoment})), o);
  ASSERT_FALSE(r.has_value());
  nc = std::get_if<NonlinearError::NotConverged>(&r.error().kind);
  ASSERT_NE(nc, nullptr) << to_string(r.error());
  EXPECT_EQ(to_string(r.error()),
            fmt::format("corot Newton: no convergence in substep 1/8 after 1 iterations (residual "
                        "{:.3e} > tol {:.3e})",
                        welv_common::Num{nc->residual}, welv_common::Num{nc->tolerance}));

  // One trial per iteration, the whole moment in one substep: the first step is taken although
  // it raises the residual almost a thousandfold (the chords of the straight tangent stretch);
  // the second leads to a local rotation above the guard, and without halving the run ends.
  o = defaults();
  o.max_backtracks = 1;
  r = solve_nonlinear(asmtest::resolved(el8_with({.my = kTipMoment})), o);
  ASSERT_FALSE(r.has_value());
  nc = std::get_if<NonlinearError::NotConverged>(&r.error().kind);
  ASSERT_NE(nc, nullptr) << to_string(r.error());
  EXPECT_EQ(nc->substep, 1u);
  EXPECT_EQ(nc->iterations, 2u);
  ASSERT_EQ(nc->trace.size(), 2u);
  EXPECT_GT(nc->trace[1], 100.0 * nc->trace[0]);
  EXPECT_EQ(nc->residual, nc->trace[1]);
  // Halving lets it through, in one substep.
  o.max_backtracks = 40;
  const Model loaded = el8_with({.my = kTipMoment});
  const NonlinearResults done = must(solve_nonlinear(asmtest::resolved(loaded), o));
  EXPECT_LE(rel(at(done.u_full, 9, 4), kPi / 2), 1e-8);
}

// A first step whose state an element refuses is halved: with one trial allowed the run ends
// there. Twice the moment on a cantilever of two bars turns its nodes further than the elements
// take.
TEST(CorotStatics, RefusedStepWithoutHalvingEndsTheRun) {
  Model m = asmtest::frame_line(2, 2.0, {1, 0, 0});
  m.supports = {asmtest::fixed(1)};
  m.load_cases = {nodal_case(1, NodalForce{3, 0, 0, 0, 0, 2.0 * kTipMoment, 0})};
  NonlinearOptions o = defaults();
  o.max_backtracks = 1;
  auto r = solve_nonlinear(asmtest::resolved(m), o);
  ASSERT_FALSE(r.has_value());
  const auto* nc = std::get_if<NonlinearError::NotConverged>(&r.error().kind);
  ASSERT_NE(nc, nullptr) << to_string(r.error());
  EXPECT_EQ(nc->iterations, 1u);
  EXPECT_EQ(nc->trace.size(), 1u);
}

// The moment pi EI / L would bend EL8 into a half circle, its tip turned by pi, beyond the
// rotation chart's limit pi - 0.04. Whatever the substeps, the iterates of the last substeps creep
// up to the limit until every trial of a line search crosses it: the failure names the tip and
// its |theta|, not the substeps. Running out of iterations short of the chart still says to try
// more substeps.
TEST(CorotStatics, TheRotationChartsLimitIsNamed) {
  const double half_circle = kPi * 2.1e6 / 2.0;
  for (const std::uint64_t substeps : {8u, 16u, 64u}) {
    NonlinearOptions o = defaults();
    o.substeps = substeps;
    auto r = solve_nonlinear(asmtest::resolved(el8_with({.my = half_circle})), o);
    ASSERT_FALSE(r.has_value()) << substeps;
    const auto* nc = std::get_if<NonlinearError::NotConverged>(&r.error().kind);
    ASSERT_NE(nc, nullptr) << to_string(r.error());
    ASSERT_TRUE(nc->chart_limit) << substeps;
    EXPECT_EQ(nc->chart_limit->node, 9) << substeps;
    EXPECT_GE(nc->chart_limit->theta, welv_elements::corot::kChartLimit) << substeps;
    EXPECT_LT(nc->chart_limit->theta, welv_elements::corot::kChartLimit + 1e-6) << substeps;
    EXPECT_TRUE(to_string(r.error()).ends_with(
        " > tol " + fmt::format("{:.3e}", welv_common::Num{nc->tolerance}) +
        "); node 9: nodal rotation |theta| = 3.102 rad reaches the rotation-vector chart "
        "limit (pi); rotations beyond pi are not supported"))
        << to_string(r.error());
  }
  NonlinearOptions o = defaults();
  o.max_iterations = 3;
  auto r = solve_nonlinear(asmtest::resolved(el8_with({.my = half_circle})), o);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(to_string(r.error()).ends_with("; try more substeps")) << to_string(r.error());
}

// Elements are evaluated in parallel, each into its own record: the run gives the same bits on
// one thread and on all, and a state refused by many elements names the first in bar order.
TEST(CorotStatics, SameBitsOnOneThreadAndOnAll) {
  Model m = asmtest::frame_line(600, 30.0, {1, 0, 0});
  m.supports = {asmtest::fixed(1)};
  m.load_cases = {nodal_case(1, NodalForce{601, 50.0, 100.0, -300.0, 0, 0, 0})};
  // The tip moves by more than a metre on bars of 5 cm (EA/l = 4.2e10): the rounding of the
  // displacements alone leaves a residual of some 4e-5, above the default tolerance of 3e-8.
  NonlinearOptions o = defaults();
  o.substeps = 2;
  o.tol_rel = 1e-6;
  const NonlinearResults all = must(solve_nonlinear(asmtest::resolved(m), o));
  NonlinearResults one;
  tbb::task_arena(1).execute([&] { one = must(solve_nonlinear(asmtest::resolved(m), o)); });
  EXPECT_EQ(all, one);
  EXPECT_GT(all.iterations, 2u * o.substeps);

  // Rotations past the chart at every third node from node position 200 on.
  const CorotSystem s = must(CorotSystem::build(asmtest::resolved(m)));
  std::vector<double> u(s.n, 0.0);
  for (std::size_t pos = 200; pos <= 600; pos += 3) u[(pos - 1) * 6 + 3] = 3.2;
  std::vector<double> full(s.n_full);
  std::vector<ElementEval> evals;
  for (int round = 0; round < 20; ++round) {
    auto r = s.eval_all(u, full, evals);
    ASSERT_FALSE(r.has_value());
    // Node position 200 is the extremity of bar 200 and the origin of bar 201.
    EXPECT_EQ(to_string(r.error()),
              "bar 200 at an accepted Newton state: nodal rotation |theta| = 3.2 rad reaches the "
              "rotation-vector chart limit (pi); rotations beyond pi are not supported");
  }
}

// The tangent written into its fixed pattern is the matrix built from the triplet list of every
// element's free pairs with the averaged entries, duplicates summed.
TEST(CorotSystem, TangentIsTheSymmetrisedTripletSum) {
  Model m = asmtest::p8();
  m.load_cases = {nodal_case(1, NodalForce{9, 1e4, 0, -1e5})};
  const CorotSystem s = must(CorotSystem::build(asmtest::resolved(m)));
  std::vector<double> u(s.n);
  for (std::size_t i = 0; i < s.n; ++i) u[i] = 0.01 * std::sin(1.0 + 3.0 * i);
  std::vector<double> full(s.n_full);
  std::vector<ElementEval> evals;
  ASSERT_TRUE(s.eval_all(u, full, evals));
  welv_solver::CscMatrix k = s.pattern;
  s.tangent(evals, k);

  std::vector<welv_solver::Triplet> triplets;
  for (std::size_t e = 0; e < s.elements.size(); ++e) {
    const CorotElement& el = s.elements[e];
    for (int r = 0; r < 12; ++r) {
      const auto& er = s.dofs.eq[(r < 6 ? el.node_i : el.node_j) * 6 + r % 6];
      for (int c = 0; c < 12; ++c) {
        const auto& ec = s.dofs.eq[(c < 6 ? el.node_i : el.node_j) * 6 + c % 6];
        if (er && ec) {
          triplets.push_back({*er, *ec, (evals[e].k_t(r, c) + evals[e].k_t(c, r)) / 2});
        }
      }
    }
  }
  const welv_solver::CscMatrix want = must(welv_solver::csc_from_triplets(s.n, triplets));
  EXPECT_EQ(k.col_ptr, want.col_ptr);
  EXPECT_EQ(k.row_idx, want.row_idx);
  EXPECT_EQ(k.values, want.values);
}

// Writing a list with new values through its slot map gives the matrix csc_from_triplets builds
// of it, duplicates summed in list order.
TEST(FixedPattern, WritingSlotsRebuildsTheTripletMatrix) {
  std::vector<welv_solver::Triplet> list;
  std::uint64_t state = 12345;
  const auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  for (int t = 0; t < 400; ++t) list.push_back({next() % 17, next() % 17, 0.0});
  const welv_analysis::SlotMap map = must(welv_analysis::slot_map(17, list));
  for (welv_solver::Triplet& t : list) t.value = static_cast<double>(next() % 1000) / 7.0 - 60.0;
  welv_solver::CscMatrix k = map.pattern;
  welv_analysis::write_slots(map, list, k);
  const welv_solver::CscMatrix want = must(welv_solver::csc_from_triplets(17, list));
  EXPECT_EQ(k.col_ptr, want.col_ptr);
  EXPECT_EQ(k.row_idx, want.row_idx);
  EXPECT_EQ(k.values, want.values);
  EXPECT_FALSE(welv_analysis::slot_map(17, std::vector<welv_solver::Triplet>{{3, 17, 0.0}}));
}

TEST(VectorHelpers, FinitenessAndDifference) {
  const std::vector<double> a{1.0, 2.0, 3.0};
  const std::vector<double> b{0.5, 0.25};
  EXPECT_TRUE(all_entries_finite(a, b));
  EXPECT_FALSE(all_entries_finite(a, std::vector<double>{1.0, kNaN}));
  EXPECT_FALSE(all_entries_finite(std::vector<double>{-kInf}, b));
  EXPECT_EQ(vector_difference(a, b), (std::vector<double>{0.5, 1.75}));
}

}  // namespace
