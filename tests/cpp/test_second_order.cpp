// Second-order analysis and the critical multiplier by inertia bisection on the column fixtures:
// option and scope refusals with their texts, the beam-column under a tip force (displacements,
// reactions of the deformed state, the non-superposable flag), the first-order shortcut, the
// indefinite tangent, non-convergence; the Euler multipliers, a constant preload, the probe of
// the cap, the failing unrelated case; the fixed-pattern helpers and their staged copies; one
// symbolic analysis per call.
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"

#include "analysis/base/model_check.hpp"
#include "analysis/nonlinear/gnl_increment.hpp"
#include "analysis/nonlinear/second_order.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/bar_load.hpp"
#include "assembly/geometric.hpp"
#include "common/number_text.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/support.hpp"
#include "solver/symbolic.hpp"

using namespace welv_model;
using namespace welv_analysis::nonlinear;
using asmtest::must;
using asmtest::nodal_case;
using welv_analysis::StaticResults;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The values the Python methods pass by default.
SecondOrderOptions defaults() { return {30, 1e-12, 1e-10, 1e-12, 1e12}; }

double rel(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

Model with_cases(Model m, std::vector<NodalForce> forces) {
  Id id = 1;
  for (const NodalForce& f : forces) m.load_cases.push_back(nodal_case(id++, f));
  return m;
}

// The model's defect as a second-order entry point reports it.
SecondOrderError defect(welv_analysis::AnalysisError e) {
  return SecondOrderError{SecondOrderError::Analysis{std::move(e)}};
}

// The arguments judged, then the model validated, then the analysis.
std::string second_order_text(const Model& m, std::size_t c = 0,
                              const SecondOrderOptions& o = defaults()) {
  auto r = welv_analysis::on_model(
      m, [&](const Model& bare) { return check_second_order_arguments(bare, c, o); },
      [&](const ValidatedModel& v) { return solve_second_order(v, c, o); }, defect);
  return r ? std::string("ok") : to_string(r.error());
}

std::string bisection_text(const Model& m, std::optional<std::size_t> cte, std::size_t var,
                           const SecondOrderOptions& o = defaults()) {
  auto r = welv_analysis::on_model(
      m, [&](const Model& bare) { return check_bisection_arguments(bare, o); },
      [&](const ValidatedModel& v) { return buckling_lambda_bisection(v, cte, var, o); }, defect);
  return r ? std::string("ok") : to_string(r.error());
}

const std::string kAnalysis = "analysis layer failed: ";

TEST(SecondOrderOptions, FirstBrokenRuleInOrderForBothDrivers) {
  struct Row {
    std::function<void(SecondOrderOptions&)> edit;
    const char* reason;
  };
  const Row rows[] = {
      {[](auto& o) { o.max_iterations = 0; o.lambda_max = -1.0; }, "max_iterations must be >= 1"},
      {[](auto& o) { o.tol_rel_du = -0.0; }, "tol_rel_du must be finite and > 0"},
      {[](auto& o) { o.tol_rel_du = 5e-324; },
       "tol_rel_du must be at least 1e-15 (got 5e-324): doubles resolve no finer relative "
       "tolerance"},
      {[](auto& o) { o.tol_rel_res = kInf; }, "tol_rel_res must be finite and > 0"},
      {[](auto& o) { o.lambda_tol_rel = 1.0; }, "lambda_tol_rel must be finite, > 0 and < 1"},
      {[](auto& o) { o.lambda_tol_rel = kNaN; }, "lambda_tol_rel must be finite, > 0 and < 1"},
      {[](auto& o) { o.lambda_max = 0.0; }, "lambda_max must be finite and > 0"},
  };
  // Options come first: this model has a cable, and no case.
  Model m = asmtest::p8();
  m.cable_elements.push_back({});
  for (const Row& row : rows) {
    SecondOrderOptions o = defaults();
    row.edit(o);
    const std::string want = std::string("bad second-order options: ") + row.reason;
    EXPECT_EQ(second_order_text(m, 0, o), want);
    EXPECT_EQ(bisection_text(m, std::nullopt, 0, o), want);
  }
  // The finest tolerance passes.
  SecondOrderOptions o = defaults();
  o.tol_rel_du = 1e-15;
  o.tol_rel_res = 1e-15;
  o.lambda_tol_rel = 1e-15;
  EXPECT_NE(second_order_text(m, 0, o).find("cable"), std::string::npos);
}

TEST(SolveSecondOrder, RefusalsInOrderBeforeAnyAssembly) {
  const std::string lifted = " cannot be represented by the geometric assembly (hard reject); it "
                             "would need ";
  struct Row {
    const char* what;
    std::function<void(Model&)> edit;
    std::size_t solved_case;
    std::string text;
  };
  const Row rows[] = {
      {"a cable first",
       [](Model& m) {
         m.cable_elements.push_back({});
         m.supports.push_back({5, {}, UnilateralSupport{}, std::nullopt});
       },
       0,
       kAnalysis +
           "model carries cable elements, which the second-order (P-Delta) machinery cannot "
           "represent (an exact catenary is a geometric nonlinearity; cables are consumed only by "
           "solve_cable_static) — a cable-aware geometric stiffness is not available"},
      {"a unilateral support before a release",
       [](Model& m) {
         m.supports.push_back({5, {}, UnilateralSupport{}, std::nullopt});
         m.bars[0].releases.ry_or = true;
       },
       0,
       "second-order: DECOL unilateral (compression-only) supports" + lifted +
           "a dedicated active-set x geometric-stiffness driver (the solve_static_uplift "
           "interplay is not represented in K_T)"},
      {"the case range before validation", [](Model& m) { m.bars[0].n2 = 99; }, 2,
       "second-order: solved load case 2 out of range (model has 2)"},
      {"a settlement in the solved case",
       [](Model& m) { m.load_cases[1].loads.push_back(SupportDisp{1, {0.01}}); }, 1,
       "second-order: imposed support displacements in the solved case" + lifted +
           "the geometric K_fp.u_p fold (the elastic fold exists; without the geometric one a "
           "settlement would be inconsistently split)"},
      {"validation", [](Model& m) { m.bars[0].n2 = 99; }, 1,
       kAnalysis + "model error: bar 1 references missing node 99"},
  };
  for (const Row& row : rows) {
    Model m = with_cases(asmtest::f8(), {{.node = 9, .fz = -1.0}, {.node = 9, .fx = 1.0}});
    row.edit(m);
    EXPECT_EQ(second_order_text(m, row.solved_case), row.text) << row.what;
  }
  // A settlement in another case does not matter, nor do offsets, along their bars or across.
  Model m = with_cases(asmtest::f8(), {{.node = 9, .fz = -1.0}, {.node = 9, .fx = 1.0}});
  m.load_cases[1].loads.push_back(SupportDisp{1, {0.01}});
  m.bars[1].ecc_ex = welv_model::Vec3{0, 0, -0.5};
  m.bars[3].ecc_or = welv_model::Vec3{0.1, 0, 0.2};
  EXPECT_EQ(second_order_text(m, 0), "ok");
}

// F8 under a lateral force and a compression of about half its critical load: the beam-column
// sways about twice as far as the first-order cantilever, and the base moment is that of the
// deformed state, H L + P dx.
TEST(SolveSecondOrder, BeamColumnUnderTipForces) {
  const Model m = with_cases(asmtest::f8(), {{.node = 9, .fx = 1e3, .fz = -1e5}});
  const std::uint64_t before = welv_solver::symbolic_analyses_made();
  const SecondOrderResults r = must(solve_second_order(asmtest::resolved(m), 0, defaults()));
  // One analysis for the first-order solution (the linear pipeline's Cholesky factor), one for
  // every tangent of the fixed pattern.
  EXPECT_EQ(welv_solver::symbolic_analyses_made() - before, 2u);

  const double dx = r.results.node_disp(0, 9, 0).value();
  EXPECT_LE(rel(dx, 0.0380860483918367), 1e-9);
  EXPECT_LE(rel(r.results.reaction(0, 1, 4).value(), -8808.60483918367), 1e-9);
  EXPECT_LE(rel(r.results.reaction(0, 1, 4).value(), -(1e3 * 5.0 + 1e5 * dx)), 1e-12);
  EXPECT_LE(rel(r.results.reaction(0, 1, 0).value(), -1e3), 1e-12);
  EXPECT_LE(rel(r.results.reaction(0, 1, 2).value(), 1e5), 1e-12);

  ASSERT_EQ(r.results.cases.size(), 1u);
  EXPECT_TRUE(r.results.cases[0].non_superposable);
  EXPECT_EQ(r.results.cases[0].case_id, 1);
  EXPECT_FALSE(r.results.combination({{0, 1.0}}).has_value());
  EXPECT_EQ(r.iterations, r.trace.size());
  ASSERT_GE(r.trace.size(), 2u);
  EXPECT_LE(r.trace.back().first, 1e-12);
  EXPECT_LE(r.trace.back().second, 1e-10);
}

// Without an axial force in any bar the linear solution comes back untouched, bit for bit, with
// no iteration, flagged non-superposable.
TEST(SolveSecondOrder, NoAxialForceIsTheLinearSolution) {
  const Model m = with_cases(asmtest::f8(), {{.node = 9, .fx = 1e3, .my = 50.0}});
  const SecondOrderResults r = must(solve_second_order(asmtest::resolved(m), 0, defaults()));
  EXPECT_EQ(r.iterations, 0u);
  EXPECT_TRUE(r.trace.empty());
  welv_analysis::CaseResult linear =
      must(welv_analysis::solve_static(asmtest::resolved(m))).cases[0];
  EXPECT_TRUE(r.results.cases[0].non_superposable);
  linear.non_superposable = true;
  EXPECT_EQ(r.results.cases[0], linear);
}

TEST(SolveSecondOrder, BeyondTheCriticalLoadTheTangentIsIndefinite) {
  // Twice the first critical load of F8 (207 262): a negative pivot at the first tangent for each
  // bending plane (the section has equal inertias).
  const Model m = with_cases(asmtest::f8(), {{.node = 9, .fx = 1.0, .fz = -4.2e5}});
  EXPECT_EQ(second_order_text(m),
            "second-order: tangent K_e \u2212 KG(N) went indefinite at iteration 1 (2 negative "
            "pivots) \u2014 the load exceeds the critical load of the current axial state; reduce "
            "the load or run a buckling analysis for the critical multiplier");
  // One iteration allowed where more are needed: the trace's only pair is quoted.
  SecondOrderOptions o = defaults();
  o.max_iterations = 1;
  const Model bent = with_cases(asmtest::f8(), {{.node = 9, .fx = 1e3, .fz = -1e5}});
  auto r = solve_second_order(asmtest::resolved(bent), 0, o);
  ASSERT_FALSE(r.has_value());
  const auto* nc = std::get_if<SecondOrderError::NotConverged>(&r.error().kind);
  ASSERT_NE(nc, nullptr) << to_string(r.error());
  ASSERT_EQ(nc->trace.size(), 1u);
  using welv_common::Num;
  // The refusal says what to change.
  const std::string advice =
      ": the iteration converges linearly, the slower the nearer the load is to the critical "
      "load — raise max_iterations, or run a buckling analysis (buckling_loads) to see how "
      "close the load is";
  EXPECT_EQ(to_string(r.error()),
            fmt::format("second-order P-Delta iteration: no convergence after 1 iterations (last "
                        "rel_du {:.3e} vs tol 1.000e-12, last rel_res {:.3e} vs tol 1.000e-10)",
                        Num{nc->trace[0].first}, Num{nc->trace[0].second}) +
                advice);
  EXPECT_EQ(to_string(SecondOrderError{SecondOrderError::NotConverged{0, 1e-12, 1e-10, {}}}),
            "second-order P-Delta iteration: no convergence after 0 iterations (last rel_du NaN "
            "vs tol 1.000e-12, last rel_res NaN vs tol 1.000e-10)" +
                advice);
}

// The Euler loads of the pinned and the cantilever column of 8 bars (continuous: 829 046.77 and
// 207 261.69), each found with one symbolic analysis.
TEST(BucklingBisection, CriticalMultipliersOfTheColumns) {
  struct Row {
    const char* what;
    Model model;
    double lambda;
  };
  const Row rows[] = {
      {"P8", with_cases(asmtest::p8(), {{.node = 9, .fz = -1.0}}), 829073.934308935},
      {"F8", with_cases(asmtest::f8(), {{.node = 9, .fz = -1.0}}), 207262.119425641},
  };
  for (const Row& row : rows) {
    // One analysis for the static solve, one for all the probes.
    const std::uint64_t before = welv_solver::symbolic_analyses_made();
    const double lambda =
        must(buckling_lambda_bisection(asmtest::resolved(row.model), std::nullopt, 0, defaults()));
    EXPECT_EQ(welv_solver::symbolic_analyses_made() - before, 2u) << row.what;
    EXPECT_LE(rel(lambda, row.lambda), 1e-9) << row.what;
  }
}

// The axial force is read at the origin end; under a load at the top the column's bars give the
// same multiplier whichever way they point.
TEST(BucklingBisection, BarOrientationDoesNotMatterUnderNodalLoads) {
  Model m = with_cases(asmtest::p8(), {{.node = 9, .fz = -1.0}});
  for (Bar& b : m.bars) std::swap(b.n1, b.n2);
  const ValidatedModel v = asmtest::resolved(m);
  EXPECT_LE(rel(must(buckling_lambda_bisection(v, std::nullopt, 0, defaults())), 829073.934308935),
            1e-9);
}

TEST(BucklingBisection, ConstantPreloadAndItsRefusals) {
  // A preload of 4e5 leaves 829 073.93 - 4e5 for the unit variable case.
  const Model m = with_cases(asmtest::p8(), {{.node = 9, .fz = -1.0}, {.node = 9, .fz = -4e5}});
  EXPECT_LE(rel(must(buckling_lambda_bisection(asmtest::resolved(m), 1, 0, defaults())),
                429073.934308935),
            1e-9);

  struct Row {
    const char* what;
    std::vector<NodalForce> cases;
    std::optional<std::size_t> cte;
    std::size_t var;
    SecondOrderOptions options;
    std::string text;
  };
  SecondOrderOptions cap_5e5 = defaults();
  cap_5e5.lambda_max = 5e5;
  const std::string no_flip =
      " \u2014 this load direction does not buckle (e.g. an all-tension variable state)";
  const Row rows[] = {
      {"constant state beyond critical", {{.node = 9, .fz = -1.0}, {.node = 9, .fz = -9e5}}, 1, 0,
       defaults(),
       "lambda-bisection: K \u2212 KG(constant case 1) is not positive-definite \u2014 the "
       "structure is already unstable under the constant state alone"},
      {"tension", {{.node = 9, .fz = 1.0}}, std::nullopt, 0, defaults(),
       "lambda-bisection: no inertia flip below lambda_max = 1.000e12" + no_flip},
      {"a cap stable itself", {{.node = 9, .fz = -1.0}}, std::nullopt, 0, cap_5e5,
       "lambda-bisection: no inertia flip below lambda_max = 5.000e5" + no_flip},
      {"no axial force", {{.node = 9, .fz = -1.0}, {.node = 5, .fx = 1.0}}, std::nullopt, 1,
       defaults(),
       "lambda-bisection: variable load case 1 produces zero axial force in every bar \u2014 there "
       "is no geometric stiffness to scale (no uniform unit compression is substituted) \u2014 "
       "pass an explicit non-zero reference case"},
      {"variable case out of range", {{.node = 9, .fz = -1.0}}, 3, 1, defaults(),
       "second-order: variable load case 1 out of range (model has 1)"},
      {"constant case out of range", {{.node = 9, .fz = -1.0}}, 1, 0, defaults(),
       "second-order: constant load case 1 out of range (model has 1)"},
      // Every case is checked: an unrelated case with a load that is not finite fails the
      // analysis.
      {"a non-finite unrelated case", {{.node = 9, .fz = -1.0}, {.node = 5, .fx = kInf}},
       std::nullopt, 0, defaults(),
       kAnalysis +
           "model error: unsupported feature: nodal force on node 5 (case 2) has a non-finite fx "
           "component (inf)"},
  };
  for (const Row& row : rows) {
    const std::string got = bisection_text(with_cases(asmtest::p8(), row.cases), row.cte, row.var,
                                           row.options);
    EXPECT_EQ(got, row.text) << row.what;
  }
  EXPECT_EQ(to_string(SecondOrderError{SecondOrderError::ConstantUnstable{}}),
            "lambda-bisection: stiffness matrix not positive-definite at lambda = 0");
}

// The cap is probed before a direction is called stable: with lambda_max = 1e6 the doublings
// stop at 524 288 while the critical multiplier is 829 074. A cap below the first probe still
// lets lambda = 1 be probed.
TEST(BucklingBisection, TheCapItselfIsProbed) {
  const Model unit = with_cases(asmtest::p8(), {{.node = 9, .fz = -1.0}});
  SecondOrderOptions o = defaults();
  o.lambda_max = 1e6;
  EXPECT_LE(rel(must(buckling_lambda_bisection(asmtest::resolved(unit), std::nullopt, 0, o)),
                829073.934308935),
            1e-9);
  const Model heavy = with_cases(asmtest::p8(), {{.node = 9, .fz = -829073.934308935 / 0.7}});
  o.lambda_max = 0.5;
  EXPECT_LE(rel(must(buckling_lambda_bisection(asmtest::resolved(heavy), std::nullopt, 0, o)), 0.7),
            1e-9);
}

TEST(BucklingBisection, RefusesOnlyCableModels) {
  // Hinges at a fixed base, an offset and a unilateral support are refused by the second-order
  // analysis, not here.
  Model m = with_cases(asmtest::p8(), {{.node = 9, .fz = -1.0}});
  m.supports[0] = asmtest::fixed(1);
  m.bars[0].releases.ry_or = true;
  m.bars[0].releases.rz_or = true;
  m.bars[1].ecc_or = welv_model::Vec3{0, 0, 0};
  m.supports.push_back({5, {false, true, false, false, false, false}, UnilateralSupport{},
                        std::nullopt});
  EXPECT_EQ(second_order_text(m).substr(0, 40), "second-order: DECOL unilateral (compress");
  EXPECT_EQ(bisection_text(m, std::nullopt, 0), "ok");
  m.cable_elements.push_back({});
  EXPECT_EQ(bisection_text(m, std::nullopt, 0),
            kAnalysis +
                "model carries cable elements, which the FLAMBEMENT lambda-bisection (K, KG "
                "pencil) cannot represent (an exact catenary is a geometric nonlinearity; cables "
                "are consumed only by solve_cable_static) — a cable-aware geometric stiffness is "
                "not available");
}

// ---- fixed-pattern helpers ----

welv_solver::CscMatrix csc(std::uint64_t n, std::vector<welv_solver::Triplet> t) {
  return must(welv_solver::csc_from_triplets(n, t));
}

TEST(FixedPatternHelpers, KgMergesIntoTheTemplateSlots) {
  // Template: (0,0) (2,0) (1,1) (0,2) (2,2); kg lacks (2,0) and (0,2).
  const welv_solver::CscMatrix tmpl =
      csc(3, {{0, 0, 1}, {2, 0, 1}, {1, 1, 1}, {0, 2, 1}, {2, 2, 1}});
  const welv_solver::CscMatrix kg = csc(3, {{0, 0, 2.5}, {1, 1, -4}, {2, 2, 0.5}});
  std::vector<welv_solver::Triplet> slots = csc_triplets(tmpl, 7.0);
  EXPECT_EQ(slots[1].value, 7.0);
  ASSERT_TRUE(write_kg_slots(tmpl, kg, slots));
  const double want[] = {-2.5, -0.0, 4.0, -0.0, -0.5};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(slots[i].value, want[i]);
    EXPECT_EQ(std::signbit(slots[i].value), std::signbit(want[i]));
    EXPECT_EQ(slots[i].row, tmpl.row_idx[i]);
  }
  std::vector<welv_solver::Triplet> staged = welv_analysis::nonlinear::csc_triplets(tmpl);
  ASSERT_TRUE(welv_analysis::nonlinear::write_increment_kg_slots(tmpl, kg, staged));
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(staged[i].value, slots[i].value);

  // An entry outside the template, in either driver's error.
  const welv_solver::CscMatrix escaped = csc(3, {{0, 0, 2.5}, {1, 0, 1.0}});
  const std::string text =
      "assembly error: sparse build failed: geometric pattern escaped the structural template "
      "(KG subset invariant violated)";
  auto r = write_kg_slots(tmpl, escaped, slots);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(to_string(r.error()), kAnalysis + text);
  auto bare = welv_analysis::nonlinear::write_increment_kg_slots(tmpl, escaped, staged);
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(to_string(bare.error()), text);
}

// The staged increment splits a link's force into its elastic part and the part its segment's
// P-Delta adds on a motion: together the field the one-step iteration makes of that motion
// (geometric_field with the bars carrying the same forces). Without links nothing is added.
TEST(FixedPatternHelpers, LinkForcesOfAMotionCompleteTheField) {
  for (const bool offsets : {false, true}) {
    Model m = asmtest::base_model();
    m.nodes = {{1, {0, 0, 0}}, {2, {3, 1, 4}}, {3, {6, -1, 5}}, {4, {8, 2, 3}}};
    m.bars = {asmtest::bar(1, 1, 2), asmtest::bar(2, 2, 3), asmtest::bar(3, 3, 4)};
    if (offsets) {
      m.bars[0].ecc_ex = Vec3{0.0, 0.0, 0.8};   // across the bar
      m.bars[1].ecc_or = Vec3{0.6, -0.4, 0.2};  // oblique
      m.bars[2].ecc_or = Vec3{0.2, 0.3, -0.2};  // along the bar
    }
    asmtest::support(m, 1, {true, true, true, true, true, true});
    const auto p =
        must(welv_analysis::StaticPipeline::build_prevalidated(must(welv_model::validate(m))));
    const auto& bars = p.structure.bars;
    std::vector<double> u(6 * m.nodes.size());
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = 1e-2 * std::sin(1.3 * double(i) + 0.2);
    const welv_assembly::GeometricField carried{{-3e5, -2.9e5}, {2e5, 2e5}, {-1e5, -1.2e5}};
    const welv_assembly::GeometricField plain = geometric_field(bars, {}, u);
    const welv_assembly::GeometricField whole = geometric_field(bars, {}, u, carried);
    const welv_assembly::GeometricField links = link_geometric_field(bars, u, carried);
    ASSERT_EQ(links.size(), 3u);
    double largest = 0.0;
    for (std::size_t b = 0; b < 3; ++b) {
      EXPECT_EQ(links[b].axial_origin, 0.0);
      EXPECT_EQ(links[b].axial_extremity, 0.0);
      const double scale = std::fabs(whole[b].origin_link) + std::fabs(whole[b].extremity_link) +
                           std::fabs(whole[b].axial_origin);
      EXPECT_NEAR(plain[b].origin_link + links[b].origin_link, whole[b].origin_link,
                  1e-13 * scale);
      EXPECT_NEAR(plain[b].extremity_link + links[b].extremity_link, whole[b].extremity_link,
                  1e-13 * scale);
      largest = std::max({largest, std::fabs(links[b].origin_link),
                          std::fabs(links[b].extremity_link)});
    }
    if (offsets) {
      EXPECT_GT(largest, 1.0);  // the P-Delta part is there to be compared
    } else {
      EXPECT_EQ(largest, 0.0);
    }
  }
}

// The residual the P-Delta iterations correct by, computed bar by bar, is F - (K_e - KG) u with
// K_e and KG as the tangent assembles them: on inclined bars under a mixed geometric field, at a
// node whose DOFs are in a rotated support frame; and with rigid end offsets along and across the
// bars, whose links carry forces of their own.
TEST(FixedPatternHelpers, BarByBarResidualIsThatOfTheTangent) {
  for (const bool offsets : {false, true}) {
    Model m = asmtest::base_model();
    m.nodes = {{1, {0, 0, 0}}, {2, {3, 1, 4}}, {3, {6, -1, 5}}, {4, {8, 2, 3}}};
    m.bars = {asmtest::bar(1, 1, 2), asmtest::bar(2, 2, 3), asmtest::bar(3, 3, 4)};
    if (offsets) {
      m.bars[0].ecc_ex = Vec3{0.0, 0.0, 0.8};           // across the bar
      m.bars[1].ecc_or = Vec3{0.0, 0.0, 0.8};
      m.bars[1].ecc_ex = Vec3{0.6, -0.4, 0.2};          // oblique
      m.bars[2].ecc_or = Vec3{0.2, 0.3, -0.2};          // along the bar
    }
    asmtest::support(m, 1, {true, true, true, true, true, true});
    asmtest::support(m, 4, {true, false, true, false, false, false}, RigidSupport{}, 0.6);
    const auto p =
        must(welv_analysis::StaticPipeline::build_prevalidated(must(welv_model::validate(m))));
    const std::size_t n = p.structure.dofs.n_free;
    ASSERT_GT(n, 12u);
    std::vector<double> u(n), f(n);
    for (std::size_t i = 0; i < n; ++i) {
      u[i] = 1e-3 * std::sin(1.3 * static_cast<double>(i) + 0.2);
      f[i] = 1e4 * std::cos(0.7 * static_cast<double>(i));
    }
    welv_assembly::GeometricField field{{-3e5, -3e5}, {2e5, 2e5}, {-1e5, -1e5}};
    if (offsets) field = {{-3e5, 0.0, -4e5}, {2e5, 1.5e5, -2e5}, {-1e5, 3e5, 0.0}};
    std::vector<double> r;
    second_order_residual(p, field, f, u, r);
    ASSERT_EQ(r.size(), n);

    const welv_solver::CscMatrix kg = must(welv_assembly::assemble_geometric(
        p.structure.bars, p.structure.dofs, field, p.structure.rotations));
    std::vector<double> ke_u, kg_u;
    welv_solver::sparse_matvec(p.k_free, u, ke_u);
    welv_solver::sparse_matvec(kg, u, kg_u);
    double scale = 0.0;
    double geometric = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      scale = std::max(scale, std::fabs(ke_u[i]) + std::fabs(f[i]));
      geometric = std::max(geometric, std::fabs(kg_u[i]));
    }
    ASSERT_GT(geometric, 1e-6 * scale);  // the geometric terms are there to be compared
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(r[i], f[i] - ke_u[i] + kg_u[i], 1e-12 * scale)
          << "equation " << i << (offsets ? " with offsets" : "");
    }
    // Without a geometric field it is the linear residual.
    second_order_residual(p, welv_assembly::GeometricField(3), f, u, r);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(r[i], f[i] - ke_u[i], 1e-12 * scale);
  }
}

// The iteration's verdict on measures (rel_du, rel_res, res_floor) after a change of
// `previous_rel_du`, with tol_du 1e-12 and tol_res 1e-10.
TEST(FixedPointConverged, TheChangesShrinkUntilRoundingNoiseStopsThem) {
  struct Row {
    const char* what;
    FixedPointMeasure m;
    double previous_rel_du;
    bool converged;
  };
  const Row rows[] = {
      {"both within tolerance", {1e-13, 1e-11, 1e-15}, 1e-9, true},
      {"the residual within its rounding only", {1e-13, 1e-9, 1e-8}, 1e-9, true},
      {"the change still shrinking (a fine mesh gaining digits)", {5e-5, 4e-10, 1e-9}, 6e-3,
       false},
      {"the change no longer shrinking, the residual at its rounding (a stiff member's noise)",
       {4.6e-11, 2.3e-10, 1e-9}, 3.2e-12, true},
      {"the change no longer shrinking, the residual above its bound", {1e-6, 1e-5, 1e-9}, 1e-7,
       false},
      {"the first iterate: no previous change", {1e-3, 1e-11, 1e-9}, kInf, false},
      {"a change at the answer's own rounding, whatever the residual", {1e-16, 1.0, 0.0}, 1.0,
       true},
      {"a NaN residual", {1e-11, kNaN, 1e-9}, 1e-12, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(fixed_point_converged(row.m, row.previous_rel_du, 1e-12, 1e-10), row.converged)
        << row.what;
  }
}

}  // namespace
