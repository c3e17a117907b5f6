// Arc-length tracing and the ruin load: option refusals in their order, the error texts, the
// start refusals, the pinned column P8 (a straight path past its bifurcation, the bracket of its
// critical multiplier, the cap probed), a shallow two-bar arch snapping through (a trace past both
// limit points, the bracket of the first one whatever the growth and the substeps), cuts and the
// partial trace of a failed step, the stop thresholds and the warm starts of the probes; both
// drivers on a system of another element kind (a two-bar truss of Green strain, whose path is
// known in closed form).
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include "fixtures.hpp"

#include "analysis/base/model_check.hpp"
#include "analysis/nonlinear/arc_length.hpp"
#include "analysis/nonlinear/arc_length_trace.hpp"
#include "analysis/nonlinear/corot_system.hpp"
#include "analysis/nonlinear/nonlinear_system.hpp"
#include "analysis/nonlinear/path_start.hpp"
#include "analysis/nonlinear/ruin_load.hpp"
#include "analysis/nonlinear/ruin_load_search.hpp"
#include "elements/element.hpp"
#include "model/loads.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
#include "solver/symbolic.hpp"

using namespace welv_model;
using namespace welv_analysis::nonlinear;
using asmtest::must;
using asmtest::nodal_case;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The values the Python methods pass by default.
ArcLengthOptions arc_defaults(double arc_length) {
  return {arc_length, 100, 20, 1e-10, 0.0, 8, 0, kInf, kInf};
}
RuinLoadOptions ruin_defaults() {
  return {30, 1e-10, 0.0, 1e-12, 0.0, 4, 40, 1.0, 2.0, 1e12, 1e-6};
}

// The model's defect as the drivers report it.
welv_analysis::nonlinear::NonlinearError defect(welv_analysis::AnalysisError e) {
  using welv_analysis::nonlinear::NonlinearError;
  return NonlinearError{NonlinearError::Analysis{std::move(e)}};
}

// The driver's checks before the model, then the model validated, then the driver.
std::string arc_text(const Model& m, const ArcLengthOptions& o) {
  auto r = welv_analysis::on_model(
      m, [&](const Model& bare) { return check_arc_length_arguments(bare, o); },
      [&](const ValidatedModel& v) { return arc_length_trace(v, o); },
      [](welv_analysis::AnalysisError e) {
        return ArcError{ArcError::Corot{defect(std::move(e))}};
      });
  return r ? std::string("ok") : to_string(r.error());
}
std::string ruin_text(const Model& m, const RuinLoadOptions& o = ruin_defaults()) {
  auto r = welv_analysis::on_model(
      m, [&](const Model& bare) { return check_ruin_load_arguments(bare, o); },
      [&](const ValidatedModel& v) { return ruin_load(v, o); },
      [](welv_analysis::AnalysisError e) {
        return RuinError{RuinError::Corot{defect(std::move(e))}};
      });
  return r ? std::string("ok") : to_string(r.error());
}

Model with_load(Model m, Id node, NodalForce f) {
  f.node = node;
  m.load_cases = {nodal_case(1, f)};
  return m;
}

// P8 under a unit compression at its top: every bar carries -lambda, the path stays straight.
Model p8_loaded() { return with_load(asmtest::p8(), 9, {.fz = -1.0}); }
constexpr double kEA = 2.1e9;
// The critical multiplier of P8 on the co-rotational tangent (chord shortening included): the
// independent planar model of tests/python/test_nonlinear_paths.py gives it to 1e-11.
constexpr double kP8Critical = 840090.847806946;
// The multiplier of one arc-length step of 1e-4 on the straight path: node k moves by
// -lambda z_k / EA, so |du| = lambda 0.625 sqrt(1 + 4 + ... + 64) / EA, and lambda = 1e-4 EA /
// (0.625 sqrt(204)).
constexpr double kP8Step = 23524.705411670562;

// A shallow arch in the XZ plane: two bars from (-1, 0, 0) over the crown (0, 0, 0.1) to
// (1, 0, 0), pinned at both feet (ry free), held out of plane at the crown, a unit load down on
// the crown. Inertias 1e-6 (EI = 2.1e5, EA = 2.1e9): it snaps through.
Model arch() {
  Model m = asmtest::frame_line(2, 2.0, {1, 0, 0});
  m.sections.front().kind = ConstantSection{asmtest::props(0.01, 2e-6, 1e-6, 1e-6)};
  m.nodes = {{1, {-1.0, 0, 0}}, {2, {0, 0, 0.1}}, {3, {1.0, 0, 0}}};
  m.supports = {asmtest::blocked(1, {true, true, true, true, false, true}),
                asmtest::blocked(3, {true, true, true, true, false, true}),
                asmtest::blocked(2, {false, true, false, true, false, true})};
  return with_load(m, 2, {.fz = -1.0});
}
// Its first limit multiplier, from the independent planar model of
// tests/python/test_nonlinear_paths.py (the maximum of the load along the crown's descent).
constexpr double kArchLimit = 853911.005660274;

// The length of the step into point i: the L2 norm of the difference of two full states (fixed
// DOFs are zero in both).
double step_length(const ArcTrace& t, std::size_t i) {
  double s = 0.0;
  for (std::size_t d = 0; d < t.points[i].state.size(); ++d) {
    const double x = t.points[i].state[d] - t.points[i - 1].state[d];
    s += x * x;
  }
  return std::sqrt(s);
}

std::vector<double> lambdas(const ArcTrace& t) {
  std::vector<double> out;
  for (const ArcPoint& p : t.points) out.push_back(p.lambda);
  return out;
}

// The points where n_neg differs from the point before.
std::vector<std::uint64_t> inertia_changes(const ArcTrace& t) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 1; i < t.points.size(); ++i) {
    if (t.points[i].n_neg != t.points[i - 1].n_neg) out.push_back(i);
  }
  return out;
}

// ---------------------------------------------------------------- options and texts

TEST(ArcLengthOptions, FirstBrokenRuleInOrder) {
  struct Row {
    std::function<void(ArcLengthOptions&)> edit;
    const char* reason;
  };
  const Row rows[] = {
      {[](auto& o) { o.arc_length = 0.0; o.max_steps = 0; }, "arc_length must be finite and > 0"},
      {[](auto& o) { o.arc_length = kInf; }, "arc_length must be finite and > 0"},
      {[](auto& o) { o.arc_length = kNaN; }, "arc_length must be finite and > 0"},
      {[](auto& o) { o.max_steps = 0; o.max_iterations = 0; }, "max_steps must be >= 1"},
      {[](auto& o) { o.max_iterations = 0; }, "max_iterations must be >= 1"},
      {[](auto& o) { o.tol_rel = -0.0; }, "tol_rel must be finite and > 0"},
      {[](auto& o) { o.tol_rel = 5e-324; },
       "tol_rel must be at least 1e-15 (got 5e-324): doubles resolve no finer relative tolerance"},
      {[](auto& o) { o.tol_abs = kInf; }, "tol_abs must be finite and >= 0"},
      {[](auto& o) { o.stop_lambda = 0.0; }, "stop_lambda must be > 0 (or +inf)"},
      {[](auto& o) { o.stop_lambda = kNaN; }, "stop_lambda must be > 0 (or +inf)"},
      {[](auto& o) { o.stop_disp_inf = -kInf; }, "stop_disp_inf must be > 0 (or +inf)"},
  };
  // Options are checked before the model: this one has no load case.
  for (const Row& row : rows) {
    ArcLengthOptions o = arc_defaults(1e-4);
    row.edit(o);
    EXPECT_EQ(arc_text(asmtest::p8(), o), std::string("bad arc-length options: ") + row.reason);
  }
  // -0.0 passes tol_abs, a subnormal arc length and the finest tolerance the > 0 rules, a finite
  // stop the stop rules, max_cuts and desired_iterations have none: the model is looked at.
  ArcLengthOptions o{5e-324, 1, 1, 1e-15, -0.0, 0, 0, 1e-300, 1e-300};
  EXPECT_EQ(arc_text(asmtest::p8(), o),
            "arc-length trace (corot surface): co-rotational analysis is nonlinear: exactly one "
            "load case is required (got 0; no superposition)");
}

TEST(RuinLoadOptions, FirstBrokenRuleInOrder) {
  struct Row {
    std::function<void(RuinLoadOptions&)> edit;
    const char* reason;
  };
  const Row rows[] = {
      {[](auto& o) { o.max_iterations = 0; o.substeps = 0; }, "max_iterations must be >= 1"},
      {[](auto& o) { o.substeps = 0; o.max_backtracks = 0; }, "substeps must be >= 1"},
      {[](auto& o) { o.max_backtracks = 0; }, "max_backtracks must be >= 1"},
      {[](auto& o) { o.tol_rel = kNaN; }, "tol_rel must be finite and > 0"},
      {[](auto& o) { o.tol_abs = -1e-300; }, "tol_abs must be finite and >= 0"},
      {[](auto& o) { o.tol_energy_rel = 0.0; }, "tol_energy_rel must be finite and > 0"},
      {[](auto& o) { o.tol_energy_abs = kNaN; }, "tol_energy_abs must be finite and >= 0"},
      {[](auto& o) { o.lambda_init = kInf; }, "lambda_init must be finite and > 0"},
      {[](auto& o) { o.growth = 1.0; }, "growth must be finite and > 1"},
      {[](auto& o) { o.growth = kNaN; }, "growth must be finite and > 1"},
      {[](auto& o) { o.lambda_max = 0.5; }, "lambda_max must be finite and >= lambda_init"},
      {[](auto& o) { o.lambda_max = kInf; }, "lambda_max must be finite and >= lambda_init"},
      {[](auto& o) { o.lambda_tol_rel = 1.0; }, "lambda_tol_rel must be finite, > 0 and < 1"},
  };
  for (const Row& row : rows) {
    RuinLoadOptions o = ruin_defaults();
    row.edit(o);
    EXPECT_EQ(ruin_text(asmtest::p8(), o), std::string("bad ruin-load options: ") + row.reason);
  }
  // lambda_max may equal lambda_init: the model is looked at.
  RuinLoadOptions o = ruin_defaults();
  o.lambda_max = o.lambda_init;
  EXPECT_EQ(ruin_text(asmtest::p8(), o),
            "ruin-load (corot surface): co-rotational analysis is nonlinear: exactly one load case "
            "is required (got 0; no superposition)");
}

TEST(PathErrors, Texts) {
  using welv_analysis::nonlinear::NonlinearError;
  ArcTrace three;
  three.points.resize(3);
  const std::pair<ArcError, std::string> arc[] = {
      {{ArcError::UnstableStart{3, {}, {}}},
       "arc-length trace: the tangent at zero load is not positive-definite (3 negative pivots) "
       "\u2014 path-following needs a stable start"},
      {{ArcError::StepFailed{{three, 7, 0.00125, 2, 20, 12345.678, 1e-10}}},
       "arc-length trace: step 7 failed after 2 cuts (last attempt: Delta l = 1.250e-3, 20 "
       "iterations, residual 1.235e4 > tol 1.000e-10); 3 converged points retained"},
      {{ArcError::StepFailed{{three, 1, 0.2, 0, 0, kInf, 0.0}}},
       "arc-length trace: step 1 failed after 0 cuts (last attempt: Delta l = 2.000e-1, 0 "
       "iterations, residual inf > tol 0.000e0); 3 converged points retained"},
      {{ArcError::Corot{NonlinearError{NonlinearError::CableElements{}}}},
       "arc-length trace (corot surface): model carries cable elements: cables enter ONLY "
       "solve_cable_static; the co-rotational analysis does not take them"},
  };
  for (const auto& [e, text] : arc) EXPECT_EQ(to_string(e), text);
  const std::pair<RuinError, std::string> ruin[] = {
      {{RuinError::UnstableStart{0, {}, {}}},
       "ruin-load: the tangent at zero load is not positive-definite (0 negative pivots) \u2014 "
       "the unloaded structure is already unstable"},
      {{RuinError::NoFailureBelowCap{1e12}},
       "ruin-load: stable at every certified multiplier up to lambda_max = 1.000e12 \u2014 this "
       "load direction does not fail below the cap"},
  };
  for (const auto& [e, text] : ruin) EXPECT_EQ(to_string(e), text);
}

// ---------------------------------------------------------------- the start

TEST(PathStart, RefusalsOfBothDrivers) {
  // A bar free to turn about its own axis: the torsion block [[a, -a], [-a, a]] eliminates to an
  // exactly zero pivot (l = -1 exactly, a - a = 0).
  Model twisting = asmtest::frame_line(1, 1.0, {0, 0, 1});
  twisting.supports = {asmtest::blocked(1, {true, true, true, true, true, false}),
                       asmtest::blocked(2, {true, true, false, true, true, false})};
  Model two_cases = p8_loaded();
  two_cases.load_cases.push_back(nodal_case(2, NodalForce{9, 1.0}));
  struct Row {
    const char* what;
    Model model;
    std::string arc;
    std::string ruin;
  };
  const Row rows[] = {
      {"a zero load", with_load(asmtest::p8(), 9, {.fz = 0.0}),
       "arc-length trace: the load case assembles to a zero free-DOF vector \u2014 there is no "
       "load direction to scale",
       "ruin-load: the load case assembles to a zero free-DOF vector \u2014 there is no load "
       "direction to scale"},
      {"a load on fixed DOFs only", with_load(asmtest::p8(), 1, {.fz = -1.0}),
       "arc-length trace: the load case assembles to a zero free-DOF vector \u2014 there is no "
       "load direction to scale",
       "ruin-load: the load case assembles to a zero free-DOF vector \u2014 there is no load "
       "direction to scale"},
      {"an exactly zero pivot", with_load(twisting, 2, {.fz = -1.0}),
       "arc-length trace: the tangent at zero load is not positive-definite (0 negative pivots) "
       "\u2014 path-following needs a stable start",
       "ruin-load: the tangent at zero load is not positive-definite (0 negative pivots) \u2014 "
       "the unloaded structure is already unstable"},
      {"the system's refusal", two_cases,
       "arc-length trace (corot surface): co-rotational analysis is nonlinear: exactly one load "
       "case is required (got 2; no superposition)",
       "ruin-load (corot surface): co-rotational analysis is nonlinear: exactly one load case is "
       "required (got 2; no superposition)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(arc_text(row.model, arc_defaults(1e-4)), row.arc) << row.what;
    EXPECT_EQ(ruin_text(row.model), row.ruin) << row.what;
  }
}

// ---------------------------------------------------------------- P8

// The straight path is exact (the chord length is linear in the axial displacements), so every
// predictor converges at once: lambda_i = i x the step's multiplier. The tangent loses both
// bending directions at the critical multiplier, between points 35 and 36.
TEST(ArcLength, P8PassesItsBifurcationOnTheStraightPath) {
  ArcLengthOptions o = arc_defaults(1e-4);
  o.max_steps = 40;
  const std::uint64_t before = welv_solver::symbolic_analyses_made();
  const ArcTrace t = must(arc_length_trace(asmtest::resolved(p8_loaded()), o));
  EXPECT_EQ(welv_solver::symbolic_analyses_made() - before, 1u);
  ASSERT_EQ(t.points.size(), 41u);
  EXPECT_EQ(t.total_cuts, 0u);
  EXPECT_EQ(t.points[0], (ArcPoint{std::vector<double>(54, 0.0), 0.0, 0}));
  for (std::size_t i = 1; i <= 40; ++i) {
    const ArcPoint& p = t.points[i];
    EXPECT_NEAR(p.lambda, static_cast<double>(i) * kP8Step, 1e-9 * p.lambda) << i;
    EXPECT_NEAR(p.state[8 * 6 + 2], -p.lambda * 5.0 / kEA, 1e-12) << i;  // node 9 dz
    EXPECT_EQ(p.n_neg, i <= 35 ? 0u : 2u) << i;
  }
  EXPECT_LT(35 * kP8Step, kP8Critical);
  EXPECT_GT(36 * kP8Step, kP8Critical);
  EXPECT_EQ(t.crossings, (std::vector<std::uint64_t>{36}));
  EXPECT_EQ(t.node_ids, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(RuinLoad, P8BracketsItsCriticalMultiplier) {
  const std::uint64_t before = welv_solver::symbolic_analyses_made();
  const RuinLoad r = must(ruin_load(asmtest::resolved(p8_loaded()), ruin_defaults()));
  EXPECT_EQ(welv_solver::symbolic_analyses_made() - before, 1u);
  EXPECT_LE(r.lambda_lower, kP8Critical);
  EXPECT_GE(r.lambda_upper, kP8Critical);
  EXPECT_LE(r.lambda_upper - r.lambda_lower, 1e-6 * r.lambda_upper);
  ASSERT_TRUE(std::holds_alternative<RuinOracle::TangentIndefinite>(r.oracle.kind));
  const auto& fired = std::get<RuinOracle::TangentIndefinite>(r.oracle.kind);
  EXPECT_EQ(fired.lambda, r.lambda_upper);
  EXPECT_EQ(fired.n_neg, 2u);
  // The state at the lower end is the straight column under lambda_lower.
  EXPECT_NEAR(r.state[8 * 6 + 2], -r.lambda_lower * 5.0 / kEA, 1e-12);
  EXPECT_EQ(r.state[8 * 6 + 0], 0.0);
}

// Rows of the growth phase on P8, whose doublings run 1, 2, ..., 524 288 (stable) and
// 1 048 576 (past the critical multiplier): the cap is probed before no failure is reported, and
// a failing probe moves lo only forward, to its last certified sub-increment.
TEST(RuinLoad, GrowthCapAndLowerBound) {
  struct Row {
    const char* what;
    double lambda_max;
    std::uint64_t substeps;
    double lambda_tol_rel;
    std::string want;  // "lo hi probes", or the error text
  };
  const Row rows[] = {
      {"a cap between the last doubling and the critical multiplier is probed", 1e6, 4, 1e-6,
       "bracket"},
      {"a cap below the critical multiplier", 8e5, 4, 1e-6,
       "ruin-load: stable at every certified multiplier up to lambda_max = 8.000e5 \u2014 this "
       "load direction does not fail below the cap"},
      {"a cap at lambda_init, stable", 1.0, 4, 1e-6,
       "ruin-load: stable at every certified multiplier up to lambda_max = 1.000e0 \u2014 this "
       "load direction does not fail below the cap"},
      {"failing at its third sub-increment, lo moves to the second", 1e12, 4, 0.5,
       "786432 917504 21"},
      {"failing at its only sub-increment, lo stays", 1e12, 1, 0.6, "524288 1048576 21"},
  };
  for (const Row& row : rows) {
    RuinLoadOptions o = ruin_defaults();
    o.lambda_max = row.lambda_max;
    o.substeps = row.substeps;
    o.lambda_tol_rel = row.lambda_tol_rel;
    auto r = ruin_load(asmtest::resolved(p8_loaded()), o);
    if (!r) {
      EXPECT_EQ(to_string(r.error()), row.want) << row.what;
    } else if (row.want == "bracket") {
      EXPECT_TRUE(r->lambda_lower <= kP8Critical && kP8Critical <= r->lambda_upper) << row.what;
      EXPECT_LE(r->lambda_upper - r->lambda_lower, 1e-6 * r->lambda_upper) << row.what;
    } else {
      EXPECT_EQ(fmt::format("{} {} {}", r->lambda_lower, r->lambda_upper, r->probes), row.want)
          << row.what;
    }
  }
}

// ---------------------------------------------------------------- the arch

// The crown goes down, the load rises to the first limit point, falls (below zero: the snapped
// arch must be pulled back) to the second and rises again. The inertia changes at both.
TEST(ArcLength, ArchSnapsThroughBothLimitPoints) {
  ArcLengthOptions o = arc_defaults(0.01);
  o.max_steps = 60;
  const ArcTrace t = must(arc_length_trace(asmtest::resolved(arch()), o));
  ASSERT_EQ(t.points.size(), 61u);
  const std::vector<double> l = lambdas(t);
  EXPECT_EQ(t.crossings, inertia_changes(t));
  ASSERT_EQ(t.crossings.size(), 2u);
  const std::uint64_t first = t.crossings[0];
  const std::uint64_t second = t.crossings[1];
  // Rising to the first crossing, falling between them, rising after.
  for (std::uint64_t i = 1; i < first - 1; ++i) EXPECT_GT(l[i], l[i - 1]) << i;
  for (std::uint64_t i = first + 1; i < second - 1; ++i) EXPECT_LT(l[i], l[i - 1]) << i;
  for (std::uint64_t i = second + 1; i < l.size(); ++i) EXPECT_GT(l[i], l[i - 1]) << i;
  EXPECT_EQ(t.points[first].n_neg, 1u);
  EXPECT_EQ(t.points[second].n_neg, 0u);
  EXPECT_LT(std::ranges::min(l), -5e5);
  EXPECT_GT(l.back(), 2.0 * kArchLimit);
  // The highest point before the snap lies just below the limit, a step from it.
  const double top = *std::max_element(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(second));
  EXPECT_LT(top, kArchLimit);
  EXPECT_GT(top, 0.99 * kArchLimit);
  // Every step has the length asked for.
  for (std::size_t i = 1; i < t.points.size(); ++i) EXPECT_NEAR(step_length(t, i), 0.01, 1e-12);
}

// The bracket holds the first limit multiplier whatever the growth and the substeps. In every
// row Newton at a multiplier past the fold would settle on the snapped-through branch of the
// arch (stable again above the limit) if it were allowed to iterate on an indefinite tangent: the
// probes then certified 854 452, 930 021, 1 062 880 or 7.2e8.
TEST(RuinLoad, ArchBracketsItsFirstLimitPoint) {
  struct Row {
    std::uint64_t substeps;
    double growth;
    std::uint64_t max_iterations;
  };
  const Row rows[] = {{4, 2.0, 30}, {1, 1.5, 30}, {1, 3.0, 30}, {2, 3.0, 30},
                      {4, 2.0, 100}, {8, 1.5, 30}, {2, 2.0, 100}};
  for (const Row& row : rows) {
    RuinLoadOptions o = ruin_defaults();
    o.substeps = row.substeps;
    o.growth = row.growth;
    o.max_iterations = row.max_iterations;
    const std::uint64_t before = welv_solver::symbolic_analyses_made();
    const RuinLoad r = must(ruin_load(asmtest::resolved(arch()), o));
    EXPECT_EQ(welv_solver::symbolic_analyses_made() - before, 1u);
    const std::string what = fmt::format("substeps {}, growth {}, max_iterations {}",
                                         row.substeps, row.growth, row.max_iterations);
    // The reference is good to about 1e-10.
    EXPECT_LE(r.lambda_lower, kArchLimit * (1 + 1e-10)) << what;
    EXPECT_GE(r.lambda_upper, kArchLimit * (1 - 1e-10)) << what;
    EXPECT_LE(r.lambda_upper - r.lambda_lower, 1e-6 * r.lambda_upper) << what;
    EXPECT_TRUE(std::holds_alternative<RuinOracle::Diverged>(r.oracle.kind)) << what;
  }
}

// A probe takes every Newton step an element accepts, lower residual or not: an end moment rolls
// the cantilever EL8 into a polygon whose chords turn by asin(lambda / (EI / l0)) each, 8.4e6 the
// bars' EI / l0, until the tip reaches the rotation chart's limit pi - 0.04. Halving steps until
// the residual drops, the probes stalled below lambda = 3.3e5 (a tip rotation of 0.3 rad).
TEST(RuinLoad, SlenderFrameIsNotStoppedByARisingResidual) {
  const Model loaded = with_load(asmtest::el8(), 9, {.my = 1.0});
  const RuinLoad r = must(ruin_load(asmtest::resolved(loaded), ruin_defaults()));
  const double tip = r.state[8 * 6 + 4];
  EXPECT_NEAR(tip, 8.0 * std::asin(r.lambda_lower / 8.4e6), 1e-9);
  EXPECT_GT(tip, 3.1);
  EXPECT_LT(tip, 3.101592653589793);
}

// ---------------------------------------------------------------- cuts, stops, failures

// Steps of 0.2 on the arch: the tenth predictor leads to a state an element refuses.
TEST(ArcLength, CutsAndTheFailedStep) {
  ArcLengthOptions o = arc_defaults(0.2);
  o.max_steps = 14;
  o.max_cuts = 0;
  auto failed = arc_length_trace(asmtest::resolved(arch()), o);
  ASSERT_FALSE(failed);
  EXPECT_EQ(to_string(failed.error()),
            "arc-length trace: step 10 failed after 0 cuts (last attempt: Delta l = 2.000e-1, 0 "
            "iterations, residual inf > tol 0.000e0); 10 converged points retained");
  const ArcStepFailure& f = std::get<ArcError::StepFailed>(failed.error().kind).failure;
  EXPECT_EQ(f.trace.points.size(), 10u);
  EXPECT_EQ(f.trace.crossings, inertia_changes(f.trace));

  // With cuts the trace goes on from the same nine steps; with no adaptive length a halved step
  // stays halved, so every later step is the first one over a power of two, never longer than
  // the one before.
  o.max_cuts = 8;
  const ArcTrace t = must(arc_length_trace(asmtest::resolved(arch()), o));
  ASSERT_EQ(t.points.size(), 15u);
  EXPECT_GE(t.total_cuts, 3u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(t.points[i], f.trace.points[i]) << i;
  for (std::size_t i = 1; i < t.points.size(); ++i) {
    const double ratio = 0.2 / step_length(t, i);
    EXPECT_NEAR(ratio, std::exp2(std::round(std::log2(ratio))), 1e-9 * ratio) << i;
    if (i > 1) {
      EXPECT_LE(step_length(t, i), step_length(t, i - 1) * (1 + 1e-12)) << i;
    }
  }
  EXPECT_NEAR(step_length(t, 10), 0.025, 1e-15);  // three cuts
  // Each cut starts again from the tangent of the converged point, not from one the failed
  // attempt left behind: that one converges too, on the same points, in more iterations.
  EXPECT_EQ(t.total_iterations, 25u);
}

TEST(ArcLength, AdaptiveLengthStaysWithinItsBounds) {
  ArcLengthOptions o = arc_defaults(0.01);
  o.max_steps = 200;
  o.desired_iterations = 3;
  o.stop_lambda = 2e6;
  const ArcTrace t = must(arc_length_trace(asmtest::resolved(arch()), o));
  EXPECT_GE(std::fabs(t.points.back().lambda), 2e6);
  EXPECT_LT(std::fabs(t.points[t.points.size() - 2].lambda), 2e6);
  double longest = 0.0;
  for (std::size_t i = 1; i < t.points.size(); ++i) {
    EXPECT_GE(step_length(t, i), 0.01 / 16 * (1 - 1e-12)) << i;
    EXPECT_LE(step_length(t, i), 4 * 0.01 * (1 + 1e-12)) << i;
    longest = std::max(longest, step_length(t, i));
  }
  EXPECT_GT(longest, 0.02);  // the length did adapt
  EXPECT_EQ(t.crossings.size(), 2u);
}

TEST(ArcLength, StopThresholds) {
  struct Row {
    const char* what;
    std::uint64_t max_steps;
    double stop_lambda;
    std::size_t points;
  };
  const Row rows[] = {
      {"one step", 1, kInf, 2},
      {"stop at the first |lambda| >= 1", 100, 1.0, 2},
      {"stop at the first |lambda| >= 3 steps", 100, 3 * kP8Step * (1 - 1e-12), 4},
  };
  for (const Row& row : rows) {
    ArcLengthOptions o = arc_defaults(1e-4);
    o.max_steps = row.max_steps;
    o.stop_lambda = row.stop_lambda;
    EXPECT_EQ(must(arc_length_trace(asmtest::resolved(p8_loaded()), o)).points.size(), row.points)
        << row.what;
  }
  // The displacement threshold reads the largest free value, rotations included.
  ArcLengthOptions o = arc_defaults(0.01);
  o.stop_disp_inf = 0.1;
  const ArcTrace t = must(arc_length_trace(asmtest::resolved(arch()), o));
  const auto largest = [](const ArcPoint& p) {
    double m = 0.0;
    for (double v : p.state) m = std::max(m, std::fabs(v));
    return m;
  };
  EXPECT_GE(largest(t.points.back()), 0.1);
  EXPECT_LT(largest(t.points[t.points.size() - 2]), 0.1);
}

// ---------------------------------------------------------------- warm starts

// A probe starts from the state it is given, whatever the probes before it did with the shared
// factor: after a probe that fails past the arch's limit, a probe from the certified state takes
// the same iterations to the same bits as on a fresh factor; from another start it takes others.
TEST(RuinProbe, StartsFromTheStateItIsGiven) {
  RuinLoadOptions o = ruin_defaults();
  const double certified_at = 786432.0;  // below the limit
  const double past = 917504.0;          // above it
  const double target = 851968.0;        // below it, near

  struct Run {
    welv_analysis::nonlinear::UnloadedStart start;
    NewtonScratch scratch;
  };
  const auto begin = [] {
    auto s = unloaded_start(asmtest::resolved(arch()));
    EXPECT_TRUE(s);
    NewtonScratch scratch = NewtonScratch::make(s->system);
    return Run{std::move(*s), std::move(scratch)};
  };
  const auto zero = [](const Run& r) {
    return CorotState{std::vector<double>(r.start.system.n, 0.0),
                      std::vector<double>(r.start.system.n_full, 0.0), r.start.elements};
  };
  const auto stable = [](ProbeOutcome out) {
    EXPECT_TRUE(std::holds_alternative<ProbeStable>(out));
    return std::get<ProbeStable>(std::move(out));
  };

  Run a = begin();
  const CorotState certified =
      stable(ruin_probe(a.start.system, a.start.factor, zero(a), 0.0, certified_at, a.scratch, o))
          .state;
  o.substeps = 1;
  const ProbeOutcome failing =
      ruin_probe(a.start.system, a.start.factor, certified, certified_at, past, a.scratch, o);
  ASSERT_TRUE(std::holds_alternative<ProbeFired>(failing));
  EXPECT_FALSE(std::get<ProbeFired>(failing).certified);
  EXPECT_GT(std::get<ProbeFired>(failing).iterations, 2u);
  const ProbeStable after =
      stable(ruin_probe(a.start.system, a.start.factor, certified, certified_at, target,
                        a.scratch, o));

  Run b = begin();
  const ProbeStable fresh = stable(
      ruin_probe(b.start.system, b.start.factor, certified, certified_at, target, b.scratch, o));
  EXPECT_EQ(after.iterations, fresh.iterations);
  EXPECT_EQ(after.state.u, fresh.state.u);
  EXPECT_EQ(after.state.full, fresh.state.full);
  const ProbeStable from_zero =
      stable(ruin_probe(b.start.system, b.start.factor, zero(b), 0.0, target, b.scratch, o));
  EXPECT_NE(from_zero.iterations, fresh.iterations);

  // A probe to where it starts converges without iterating.
  EXPECT_EQ(stable(ruin_probe(b.start.system, b.start.factor, certified, certified_at,
                              certified_at, b.scratch, o))
                .iterations,
            0u);
}

// ---------------------------------------------------------------- another element kind

// A pin-jointed bar of Green strain eps = (|d|^2 - l0^2) / (2 l0^2), d the chord x_j - x_i, and
// axial force N = EA eps: exact for any displacement. Its end forces are EA l0 eps d eps / du =
// (EA eps / l0) g with g = (-d, d), its tangent (EA / l0) (g g^T / l0^2 + eps [I -I; -I I]).
// The strain is formed from the chord's change a = u_j - u_i, eps = (d0 . a + |a|^2 / 2) / l0^2,
// so that a small one is not lost to the rounding of |d|^2 - l0^2.
struct GreenTruss {
  static constexpr int kDofs = 6;  // the translations of its two nodes
  using State = Eigen::Matrix<double, 6, 1>;
  struct Eval {
    Eigen::Matrix<double, 6, 6> k_t;
    Eigen::Matrix<double, 6, 1> f_global;
  };
  using Refusal = welv_elements::NoRefusal;

  std::size_t node_i = 0;
  std::size_t node_j = 0;
  std::int64_t bar = 0;
  Eigen::Vector3d d0;  // the chord at rest
  double ea = 0.0;
};

std::size_t element_dof(const GreenTruss& e, int k) {
  return (k < 3 ? e.node_i : e.node_j) * 6 + static_cast<std::size_t>(k % 3);
}
std::int64_t element_id(const GreenTruss& e) { return e.bar; }

std::expected<GreenTruss::Eval, welv_elements::NoRefusal> eval(const GreenTruss& e,
                                                                const GreenTruss::State& u) {
  const Eigen::Vector3d a = u.tail<3>() - u.head<3>();
  const Eigen::Vector3d d = e.d0 + a;
  const double l0_sq = e.d0.squaredNorm();
  const double l0 = std::sqrt(l0_sq);
  const double eps = (e.d0.dot(a) + 0.5 * a.squaredNorm()) / l0_sq;
  Eigen::Matrix<double, 6, 1> g;
  g << -d, d;
  Eigen::Matrix<double, 6, 6> b;
  b << Eigen::Matrix3d::Identity(), -Eigen::Matrix3d::Identity(), -Eigen::Matrix3d::Identity(),
      Eigen::Matrix3d::Identity();
  return GreenTruss::Eval{(e.ea / l0) * (g * g.transpose() / l0_sq + eps * b),
                          (e.ea * eps / l0) * g};
}
static_assert(welv_elements::StateElement<GreenTruss>);

using TrussSystem = NonlinearSystem<GreenTruss>;

// The arch's two bars as Green trusses (EA = 2.1e9, half-span 1, rise 0.1): the feet fixed, the
// crown free to move in its plane (x, z) and loaded by a unit force down. Its crown's descent w
// carries lambda(w) = EA w (w - 2h) (w - h) / l0^3: limit points at w = h (1 -+ 1/sqrt(3)), the
// first at lambda = 2 EA h^3 / (3 sqrt(3) l0^3); the crown stays on its axis.
constexpr double kRise = 0.1;
const double kTrussL0 = std::sqrt(1.0 + kRise * kRise);
const double kTrussL0Cubed = std::pow(kTrussL0, 3);
double truss_lambda(double w) { return kEA * w * (w - 2 * kRise) * (w - kRise) / kTrussL0Cubed; }
const double kTrussLimit = 2.0 * kEA * std::pow(kRise, 3) / (3.0 * std::sqrt(3.0) * kTrussL0Cubed);

Model truss() {
  Model m = arch();
  m.supports = {asmtest::fixed(1), asmtest::fixed(3),
                asmtest::blocked(2, {false, true, false, true, true, true})};
  return m;
}

std::expected<TrussSystem, NonlinearError> truss_system(const ValidatedModel& v) {
  return TrussSystem::build(v, [](const welv_assembly::BarKinematics& b, const Model& m) {
    const auto at = [&](std::size_t node) {
      const welv_model::Vec3& p = m.nodes[node].pos;
      return Eigen::Vector3d(p.x, p.y, p.z);
    };
    // The arch's bars are numbered from 1 in model order.
    return GreenTruss{b.n1_pos, b.n2_pos, static_cast<Id>(b.bar_pos) + 1,
                      at(b.n2_pos) - at(b.n1_pos), b.beam.e * b.beam.sx};
  });
}

// Every point of the trace lies on the closed-form path, a step of 0.01 further down than the one
// before; the inertia changes where the descent passes each limit point, and no multiplier before
// the second lies above the first.
TEST(PathFollowingOnAnotherElement, TrussTraceFollowsItsClosedFormThroughBothLimitPoints) {
  const Model m = truss();
  const ValidatedModel v = asmtest::resolved(m);
  ArcLengthOptions o = arc_defaults(0.01);
  o.max_steps = 30;
  const ArcTrace t = must(arc_length_trace(m, truss_system(v), o));
  ASSERT_EQ(t.points.size(), 31u);
  const double w1 = kRise * (1.0 - 1.0 / std::sqrt(3.0));
  const double w2 = kRise * (1.0 + 1.0 / std::sqrt(3.0));
  std::vector<std::uint64_t> expected_crossings;
  for (std::size_t i = 0; i < t.points.size(); ++i) {
    const ArcPoint& p = t.points[i];
    const double w = -p.state[6 + 2];  // the crown's dz, its descent
    EXPECT_EQ(p.state[6 + 0], 0.0) << i;
    EXPECT_NEAR(w, 0.01 * static_cast<double>(i), 1e-12) << i;
    EXPECT_NEAR(p.lambda, truss_lambda(w), 1e-9 * kTrussLimit) << i;
    if (w < w2) {
      EXPECT_LE(p.lambda, kTrussLimit) << i;
    }
    EXPECT_EQ(p.n_neg, w > w1 && w < w2 ? 1u : 0u) << i;
    if (i > 0 && p.n_neg != t.points[i - 1].n_neg) expected_crossings.push_back(i);
  }
  EXPECT_EQ(t.crossings, (std::vector<std::uint64_t>{5, 16}));
  EXPECT_EQ(t.crossings, expected_crossings);
}

// The bracket holds the first limit multiplier, to its tolerance.
TEST(PathFollowingOnAnotherElement, TrussRuinLoadBracketsItsLimitPoint) {
  const Model m = truss();
  const RuinLoad r = must(ruin_load(m, truss_system(asmtest::resolved(m)), ruin_defaults()));
  EXPECT_LE(r.lambda_lower, kTrussLimit * (1 + 1e-10));
  EXPECT_GE(r.lambda_upper, kTrussLimit * (1 - 1e-10));
  EXPECT_LE(r.lambda_upper - r.lambda_lower, 1e-6 * r.lambda_upper);
  EXPECT_EQ(r.node_ids, (std::vector<Id>{1, 2, 3}));
}

// Over the co-rotational system the caller builds, both drivers give what they give over a
// validated model, to the bit; and a refusal of the system comes after the options', as Corot.
TEST(PathFollowingOnAnotherElement, CorotSystemBuiltByTheCallerIsTheDriversOwn) {
  const Model m = arch();
  const ValidatedModel v = asmtest::resolved(m);
  ArcLengthOptions arc = arc_defaults(0.01);
  arc.max_steps = 20;
  EXPECT_EQ(must(arc_length_trace(m, CorotSystem::build(v), arc)),
            must(arc_length_trace(v, arc)));
  EXPECT_EQ(must(ruin_load(m, CorotSystem::build(v), ruin_defaults())),
            must(ruin_load(v, ruin_defaults())));

  const std::expected<CorotSystem, NonlinearError> refused =
      std::unexpected(NonlinearError{NonlinearError::CableElements{}});
  EXPECT_EQ(arc_length_trace(m, refused, arc).error(),
            (ArcError{ArcError::Corot{NonlinearError{NonlinearError::CableElements{}}}}));
  RuinLoadOptions bad = ruin_defaults();
  bad.growth = 1.0;
  EXPECT_EQ(ruin_load(m, refused, bad).error(),
            (RuinError{RuinError::BadOptions{"growth must be finite and > 1"}}));
}

}  // namespace
