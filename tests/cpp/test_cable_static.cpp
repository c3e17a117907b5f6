// Cable statics: a V hanger and a tiny frame against their closed-form equilibria, the same frame
// with rotated support frames at both anchors (results in global axes), warm starts, substeps
// that scale the case but not the cable weight, one symbolic analysis per call, the refusals in
// their order with their texts; and the cable-state linearisation: the coupled tangent against
// finite differences of the residual, the L0 derivative of the anchor forces.
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/base/analysis_error.hpp"
#include "assembled.hpp"
#include "assembly/node_frames.hpp"
#include "fixtures.hpp"

#include "analysis/base/model_check.hpp"
#include "analysis/cables/cable_coupled.hpp"
#include "analysis/cables/cable_state.hpp"
#include "analysis/cables/cable_static.hpp"
#include "cable/cable_error.hpp"
#include "cable/element3.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"
#include "solver/symbolic.hpp"

using namespace welv_model;
using namespace welv_analysis::cables;
using welv_analysis::CaseResult;
using asmtest::blocked;
using asmtest::fixed;
using asmtest::must;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPi = std::numbers::pi;

// The values Model.solve_cable_static passes by default.
CableStaticOptions defaults() {
  return {{100, 1e-12, 200, 1e-13}, 60, 1e-10, 1, 40, "substeps"};
}

CableStaticResults solve(const Model& m, const CableStaticOptions& o = defaults(),
                         std::optional<std::span<const double>> warm = std::nullopt) {
  return must(solve_cable_static_impl(asmtest::resolved(m), o, warm));
}

// The arguments judged, then the model validated, then the solve.
std::string error_text(const Model& m, const CableStaticOptions& o = defaults(),
                       std::optional<std::span<const double>> warm = std::nullopt) {
  auto r = welv_analysis::on_model(
      m, [&](const Model& bare) { return check_cable_static_arguments(bare, o); },
      [&](const ValidatedModel& v) { return solve_cable_static_impl(v, o, warm); },
      [](welv_analysis::AnalysisError e) {
        return CableStaticError{CableStaticError::Analysis{std::move(e)}};
      });
  return r ? std::string("ok") : to_string(r.error());
}

bool near(double got, double want, double rel = 1e-8, double abs_floor = 1e-9) {
  return std::fabs(got - want) <= rel * std::fabs(want) + abs_floor;
}

// Component `dof` of node `id` in a full-layout vector (ids are positions + 1 here).
double at(const std::vector<double>& full, Id id, std::size_t dof) {
  return full[static_cast<std::size_t>(id - 1) * 6 + dof];
}

const CaseResult& only_case(const CableStaticResults& r) { return r.results.cases.at(0); }

LoadCase empty_case() { return LoadCase{{}, std::nullopt, 1}; }

// Two weightless cables of 50.5 hang node 2 between nodes 1 and 3, 100 apart; 1000 down at
// node 2, which moves in the X-Z plane only.
Model v_hanger() {
  Model m;
  m.nodes = {{1, {0, 0, 0}}, {2, {50, 0, -10}}, {3, {100, 0, 0}}};
  m.supports = {fixed(1), blocked(2, {false, true, false, true, true, true}), fixed(3)};
  m.cable_elements = {{1, 1, 2, 50.5, 1e5, 0.0}, {2, 2, 3, 50.5, 1e5, 0.0}};
  m.load_cases = {asmtest::nodal_case(1, NodalForce{2, 0, 0, -1000})};
  return m;
}

// A cable from A (node 1, fixed) to B (node 2, free along X only), held by a bar B-C of length
// 10 and axial stiffness EA/L = `bar_k` against the fixed node C (node 3). No load.
Model tiny_frame(double bar_k, double l0, double ea, double w) {
  Model m = asmtest::base_model();
  m.materials[0].e = bar_k * 10.0;  // the section's area is 1
  m.sections[0].kind = ConstantSection{asmtest::props(1.0, 1e-2, 1e-2, 1e-2)};
  m.nodes = {{1, {0, 0, 0}}, {2, {100, 0, 0}}, {3, {110, 0, 0}}};
  m.bars = {asmtest::bar(1, 2, 3)};
  m.supports = {fixed(1), blocked(2, {false, true, true, true, true, true}), fixed(3)};
  m.cable_elements = {{1, 1, 2, l0, ea, w}};
  m.load_cases = {empty_case()};
  return m;
}

// The weighted tiny frame: H = 14048.7767741484, V1 = -w l0 / 2.
Model weighted_frame() { return tiny_frame(1e6, 100.5, 1e8, 50.0); }

// ---------------------------------------------------------------- closed forms

TEST(CableStatic, VHangerSharesTheLoadBetweenItsTwoCables) {
  const CableStaticResults r = solve(v_hanger());
  const std::vector<double>& u = only_case(r).u_full;
  EXPECT_TRUE(near(at(u, 2, 2), -2.507053766756406));
  EXPECT_TRUE(near(at(u, 2, 0), 0.0));
  ASSERT_EQ(r.cable_forces.size(), 2u);
  for (const CableForceRecord& c : r.cable_forces) {
    EXPECT_TRUE(near(c.h, 1998.872033831796)) << c.cable;
    EXPECT_TRUE(near(c.t1, 2060.458543051731)) << c.cable;
    EXPECT_TRUE(near(c.t2, 2060.458543051731)) << c.cable;
    EXPECT_TRUE(c.taut_series);  // w = 0
  }
  const CableForceRecord& c1 = r.cable_forces[0];
  EXPECT_EQ(c1.cable, 1);
  EXPECT_TRUE(near(c1.force1[0], 1998.872033831796));
  EXPECT_TRUE(near(c1.force1[1], 0.0));
  EXPECT_TRUE(near(c1.force1[2], -500.0));
  // The anchors carry the cables' pulls: the frame has no bar, so the reactions are the pulls.
  const std::vector<double>& reactions = only_case(r).reactions;
  EXPECT_TRUE(near(at(reactions, 1, 0), -1998.872033831796));
  EXPECT_TRUE(near(at(reactions, 1, 2), 500.0));
  EXPECT_TRUE(near(at(reactions, 3, 0), 1998.872033831796));
  EXPECT_TRUE(only_case(r).non_superposable);
  EXPECT_GT(r.iterations, 0u);
}

TEST(CableStatic, TautCableAgainstABarSharesItsStretch) {
  const CableStaticResults r = solve(tiny_frame(1e5, 99.9, 1e6, 0.0));
  const CaseResult& c = only_case(r);
  const double t = 909.91810737033667;
  EXPECT_TRUE(near(at(c.u_full, 2, 0), -0.0090991810737033667));
  EXPECT_TRUE(near(r.cable_forces[0].h, t));
  EXPECT_TRUE(near(r.cable_forces[0].t1, t));
  EXPECT_TRUE(near(at(c.reactions, 1, 0), -t));
  EXPECT_TRUE(near(at(c.reactions, 3, 0), t));
  // The pull on B stretches the bar B-C: its tension N, minus its origin value, is the cable's.
  EXPECT_TRUE(near(-c.bar_forces[0].f_local[0], t));
}

TEST(CableStatic, WeightedCableHangsFromBothAnchors) {
  const CableStaticResults r = solve(weighted_frame());
  const CaseResult& c = only_case(r);
  const double h = 14048.776774148400;
  EXPECT_TRUE(near(r.cable_forces[0].h, h));
  EXPECT_TRUE(near(r.cable_forces[0].force1[2], -2512.5));  // V1 = -w l0 / 2
  EXPECT_TRUE(near(at(c.u_full, 2, 0), -0.0140487767741484));
  EXPECT_TRUE(near(at(c.reactions, 1, 2), 2512.5));
  EXPECT_TRUE(near(at(c.reactions, 2, 2), 2512.5));
  EXPECT_TRUE(near(at(c.reactions, 1, 0), -h));
  EXPECT_TRUE(near(at(c.reactions, 3, 0), h));
  // f1 + f2 = (0, 0, -w l0).
  const CableForceRecord& f = r.cable_forces[0];
  EXPECT_TRUE(near(f.force1[2] + f.force2[2], -50.0 * 100.5));
  EXPECT_TRUE(near(f.force1[0] + f.force2[0], 0.0));
}

// Both anchors in support frames turned by pi/2 about Z (B keeps its global X free as its local
// -Y): the same state, and every displacement and reaction reported in global axes.
TEST(CableStatic, RotatedSupportFramesChangeNoGlobalValue) {
  const CableStaticResults plain = solve(weighted_frame());
  Model m = weighted_frame();
  m.supports[0].rot_alpha = kPi / 2;
  m.supports[1] = blocked(2, {true, false, true, true, true, true});
  m.supports[1].rot_alpha = kPi / 2;
  const CableStaticResults turned = solve(m);
  const CaseResult& a = only_case(plain);
  const CaseResult& b = only_case(turned);
  for (std::size_t d = 0; d < a.u_full.size(); ++d) {
    EXPECT_TRUE(near(b.u_full[d], a.u_full[d], 1e-8, 1e-12)) << d;
    EXPECT_TRUE(near(b.reactions[d], a.reactions[d], 1e-8, 1e-4)) << d;
  }
  EXPECT_TRUE(near(at(b.reactions, 1, 0), -14048.776774148400));
  EXPECT_TRUE(near(at(b.reactions, 1, 2), 2512.5));

  // A warm start from the turned state's global displacements converges at once.
  const std::vector<double> u0 = b.u_full;
  const CableStaticResults again = solve(m, defaults(), u0);
  EXPECT_LE(again.iterations, 1u);
  EXPECT_TRUE(near(at(only_case(again).u_full, 2, 0), -0.0140487767741484));
}

// ---------------------------------------------------------------- warm starts, substeps

TEST(CableStatic, WarmStartFromAConvergedStateNeedsAtMostOneIteration) {
  const Model m = v_hanger();
  const std::uint64_t before = welv_solver::symbolic_analyses_made();
  const CableStaticResults cold = solve(m);
  // One symbolic analysis per call, however many iterations.
  EXPECT_EQ(welv_solver::symbolic_analyses_made() - before, 1u);
  EXPECT_GT(cold.iterations, 2u);

  const std::vector<double> u0 = only_case(cold).u_full;
  const std::uint64_t before_warm = welv_solver::symbolic_analyses_made();
  const CableStaticResults warm = solve(m, defaults(), u0);
  EXPECT_LE(warm.iterations, 1u);
  EXPECT_EQ(welv_solver::symbolic_analyses_made() - before_warm, warm.iterations > 0 ? 1u : 0u);
  EXPECT_TRUE(near(at(only_case(warm).u_full, 2, 2), -2.507053766756406));
}

TEST(CableStatic, StartAtEquilibriumMakesNoIterationAndNoFactorisation) {
  // Without a load, two equal weightless cables in line hold node 2 where it is.
  Model m = v_hanger();
  m.nodes[1].pos.z = 0.0;
  m.cable_elements[0].l0 = m.cable_elements[1].l0 = 49.9;
  m.load_cases = {empty_case()};
  const std::uint64_t before = welv_solver::symbolic_analyses_made();
  const CableStaticResults r = solve(m);
  EXPECT_EQ(r.iterations, 0u);
  EXPECT_EQ(welv_solver::symbolic_analyses_made(), before);
}

// Substeps scale the case, never the cable weight: a case without loads is solved in full by the
// first substep (the second starts converged), and a support displacement too large to impose at
// once is imposed half by half.
TEST(CableStatic, SubstepsScaleTheCaseButNotTheCableWeight) {
  const Model weight_only = weighted_frame();
  CableStaticOptions two = defaults();
  two.substeps = 2;
  const CableStaticResults one_step = solve(weight_only);
  const CableStaticResults two_steps = solve(weight_only, two);
  EXPECT_GT(one_step.iterations, 0u);
  EXPECT_EQ(two_steps.iterations, one_step.iterations);

  // A pulls away by 8: at once the chord 108 exceeds 1.05 x 99.9; half of it, 104, does not, and
  // the soft bar lets B follow before the second half.
  Model pulled = tiny_frame(1e2, 99.9, 1e6, 0.0);
  SupportDisp settle;
  settle.node = 1;
  settle.values[0] = -8.0;
  pulled.load_cases = {LoadCase{{Load{settle}}, std::nullopt, 1}};
  EXPECT_EQ(error_text(pulled),
            "cable element 1: chord length 108 exceeds the stretched cable length admissible "
            "within the linear-elastic model (104.89500000000001 at 0.05 mean strain)");
  const CableStaticResults r = solve(pulled, two);
  EXPECT_DOUBLE_EQ(at(only_case(r).u_full, 1, 0), -8.0);
  EXPECT_LT(at(only_case(r).u_full, 2, 0), -7.0);

  // B pushed away from A by 8e4: the cable can hold about 5e4 before its chord reaches 1.05 L0,
  // so half the force has an equilibrium and the whole has none — the first substep converges,
  // the second cannot.
  Model pushed = tiny_frame(1e2, 99.9, 1e6, 0.0);
  pushed.load_cases = {asmtest::nodal_case(1, NodalForce{2, 8e4})};
  EXPECT_EQ(error_text(pushed, two).substr(0, 56),
            "cable-static Newton: no convergence in substep 2/2 after");
}

// ---------------------------------------------------------------- refusals

TEST(CableStatic, ErrorTexts) {
  using welv_cable::CableError;
  struct Row {
    CableStaticError error;
    const char* text;
  };
  const Row rows[] = {
      {{CableStaticError::BadOptions{"substeps must be >= 1"}},
       "bad cable-static options: substeps must be >= 1"},
      {{CableStaticError::NoCables{}},
       "model has no cable elements: use solve_static (the linear path) \u2014 the geometric-NL "
       "driver is not a silent linear fallback"},
      {{CableStaticError::SingleCaseRequired{2}},
       "cable statics is nonlinear: exactly one combined load case is required (got 2; no "
       "superposition)"},
      {{CableStaticError::FreeDofWithoutStiffness{7, 4}},
       "node 7 component 4 is free but carries no stiffness source (no bar, no spring; cables "
       "carry no moment and no rotational stiffness) \u2014 block it with a support"},
      {{CableStaticError::Cable{3, CableError{CableError::EaNotPositive{-1.0}}}},
       "cable element 3: cable EA must be > 0 (got -1)"},
      {{CableStaticError::Analysis{welv_analysis::AnalysisError{
           welv_analysis::AnalysisError::NotConverged{"x", 2}}}},
       "analysis layer failed: x did not converge within 2 iterations"},
      {{CableStaticError::WarmStartLength{18, 0}},
       "warm-start displacement vector has length 0 but the model has 18 full DOFs (6 per node) "
       "\u2014 the state does not belong to this model"},
      {{CableStaticError::NotConverged{2, 3, 4, 0.004, 1.25e-7, "substeps"}},
       "cable-static Newton: no convergence in substep 2/3 after 4 iterations (residual 4.000e-3 "
       "> tol 1.250e-7); try more substeps or check for a slack-degenerate (e.g. weightless "
       "compressed) cable"},
      // A caller that fixes the substeps (form finding) advises none.
      {{CableStaticError::NotConverged{1, 1, 60, 0.004, 1.25e-7, ""}},
       "cable-static Newton: no convergence in substep 1/1 after 60 iterations (residual "
       "4.000e-3 > tol 1.250e-7); check for a slack-degenerate (e.g. weightless compressed) "
       "cable"},
  };
  for (const Row& row : rows) EXPECT_EQ(to_string(row.error), row.text);
}

// Each row breaks one or two rules of a V hanger that solves; the first rule broken, in the
// order of the checks, is the one reported.
TEST(CableStatic, RefusalsInTheirOrder) {
  struct Row {
    const char* what;
    std::function<void(Model&, CableStaticOptions&, std::vector<double>&)> edit;
    bool warm;  // pass the (edited) warm start
    std::string text;
    bool prefix = false;  // the text is the message's beginning (its numbers vary)
  };
  const std::string bad = "bad cable-static options: ";
  const std::string free_rx =
      "node 2 component 3 is free but carries no stiffness source (no bar, no spring; cables "
      "carry no moment and no rotational stiffness) \u2014 block it with a support";
  const std::string length0 =
      "warm-start displacement vector has length 0 but the model has 18 full DOFs (6 per node) "
      "\u2014 the state does not belong to this model";
  const auto two_cases = [](Model& m) { m.load_cases.push_back(m.load_cases[0]); };
  const auto rotations_free = [](Model& m) { m.supports[1].blocked = {false, true}; };
  const Row rows[] = {
      {"max_iterations 0", [](Model&, CableStaticOptions& o, auto&) { o.max_iterations = 0; },
       false, bad + "max_iterations must be >= 1"},
      {"max_iterations before substeps",
       [](Model&, CableStaticOptions& o, auto&) { o.max_iterations = o.substeps = 0; }, false,
       bad + "max_iterations must be >= 1"},
      {"substeps before max_backtracks",
       [](Model&, CableStaticOptions& o, auto&) { o.substeps = o.max_backtracks = 0; }, false,
       bad + "substeps must be >= 1"},
      {"max_backtracks before tol_rel",
       [](Model&, CableStaticOptions& o, auto&) {
         o.max_backtracks = 0;
         o.tol_rel = 0.0;
       },
       false, bad + "max_backtracks must be >= 1"},
      {"tol_rel NaN", [](Model&, CableStaticOptions& o, auto&) { o.tol_rel = kNaN; }, false,
       bad + "tol_rel must be finite and > 0"},
      {"tol_rel infinite",
       [](Model&, CableStaticOptions& o, auto&) {
         o.tol_rel = std::numeric_limits<double>::infinity();
       },
       false, bad + "tol_rel must be finite and > 0"},
      {"options before the model",
       [](Model& m, CableStaticOptions& o, auto&) {
         m.cable_elements.clear();
         o.tol_rel = -1.0;
       },
       false, bad + "tol_rel must be finite and > 0"},
      {"no cable before the case count",
       [&](Model& m, CableStaticOptions&, auto&) {
         m.cable_elements.clear();
         two_cases(m);
       },
       false,
       "model has no cable elements: use solve_static (the linear path) \u2014 the geometric-NL "
       "driver is not a silent linear fallback"},
      {"no load case", [](Model& m, CableStaticOptions&, auto&) { m.load_cases.clear(); }, false,
       "cable statics is nonlinear: exactly one combined load case is required (got 0; no "
       "superposition)"},
      {"the case count before validation",
       [&](Model& m, CableStaticOptions&, auto&) {
         two_cases(m);
         m.supports.push_back(fixed(9));
       },
       false,
       "cable statics is nonlinear: exactly one combined load case is required (got 2; no "
       "superposition)"},
      {"validation before the stiffness sources",
       [&](Model& m, CableStaticOptions&, auto&) {
         rotations_free(m);
         m.supports.push_back(fixed(9));
       },
       false, "analysis layer failed: model error: support references missing node 9"},
      {"rotations of a node only cables reach",
       [&](Model& m, CableStaticOptions&, auto&) { rotations_free(m); }, false, free_rx},
      {"a zero spring stiffens nothing",
       [](Model& m, CableStaticOptions&, auto&) {
         const Opt6 springs{std::nullopt, std::nullopt, std::nullopt, 1e3, 1e3, 0.0};
         m.supports[1] = Support{2, {}, ElasticDiagSupport{springs}, std::nullopt};
       },
       false,
       "node 2 component 5 is free but carries no stiffness source (no bar, no spring; cables "
       "carry no moment and no rotational stiffness) \u2014 block it with a support"},
      {"the stiffness sources before the warm start",
       [&](Model& m, CableStaticOptions&, std::vector<double>& u0) {
         rotations_free(m);
         u0.clear();
       },
       true, free_rx},
      {"an empty warm start is no cold start",
       [](Model&, CableStaticOptions&, std::vector<double>& u0) { u0.clear(); }, true, length0},
      {"the warm start's length before its values",
       [](Model&, CableStaticOptions&, std::vector<double>& u0) { u0.assign(17, kNaN); }, true,
       "warm-start displacement vector has length 17 but the model has 18 full DOFs (6 per "
       "node) \u2014 the state does not belong to this model"},
      {"a NaN in the warm start, at a blocked DOF too",
       [](Model&, CableStaticOptions&, std::vector<double>& u0) { u0[17] = kNaN; }, true,
       bad + "warm-start displacement vector must be finite"},
      {"a warm start that overstretches a cable",
       [](Model&, CableStaticOptions&, std::vector<double>& u0) { u0[6] = 60.0; }, true,
       "cable element 1: chord length 110.45361017187261 exceeds the stretched cable length "
       "admissible within the linear-elastic model (53.025000000000006 at 0.05 mean strain)"},
      {"Newton out of iterations",
       [](Model&, CableStaticOptions& o, auto&) { o.max_iterations = 1; }, false,
       "cable-static Newton: no convergence in substep 1/1 after 1 iterations", true},
  };
  for (const Row& row : rows) {
    Model m = v_hanger();
    CableStaticOptions o = defaults();
    std::vector<double> u0(18, 0.0);
    row.edit(m, o, u0);
    const std::string got = error_text(m, o, row.warm ? std::optional(std::span<const double>(u0))
                                                      : std::nullopt);
    EXPECT_EQ(row.prefix ? got.substr(0, row.text.size()) : got, row.text) << row.what;
  }
}

// ---------------------------------------------------------------- linearisation

// A spatial node 2 in a support frame turned by 0.7 about Z, pulled by three cables (two with
// weight, one weightless and taut) from fixed nodes, and held by a bar to node 3 about as stiff
// as a cable.
Model spatial_star() {
  Model m = asmtest::base_model();
  m.materials[0].e = 1e8;
  m.nodes = {{1, {0, 0, 0}}, {2, {40, 10, -8}}, {3, {80, -5, 3}}, {4, {30, 30, 5}}};
  m.bars = {asmtest::bar(1, 2, 3)};
  Support s2 = blocked(2, {false, false, false, true, true, true});
  s2.rot_alpha = 0.7;
  m.supports = {fixed(1), s2, fixed(3), fixed(4)};
  m.cable_elements = {{1, 1, 2, 42.0, 2e6, 20.0}, {2, 2, 3, 44.0, 2e6, 20.0},
                      {3, 4, 2, 25.8, 5e5, 0.0}};
  m.load_cases = {empty_case()};
  return m;
}

// The pieces of the residual r(u) = F - K u + f_c(u) of a model without loads, F = 0.
struct Linearised {
  asmtest::Assembled a;
  std::vector<Vec3> coords;

  explicit Linearised(Model m) : a(asmtest::assemble(std::move(m))) {
    for (const Node& n : a.model.nodes) coords.push_back(n.pos);
  }

  // The global full displacements of the free vector `u` (DOF frames turned to global).
  std::vector<double> global(const Eigen::VectorXd& u) const {
    std::vector<double> full(a.dofs.eq.size(), 0.0);
    for (std::size_t d = 0; d < full.size(); ++d) {
      if (a.dofs.eq[d]) full[d] = u[static_cast<Eigen::Index>(*a.dofs.eq[d])];
    }
    for (std::size_t p = 0; p < a.rotations.size(); ++p) {
      if (!a.rotations[p]) continue;
      Eigen::Map<Eigen::Matrix<double, 6, 1>> node(full.data() + 6 * p);
      const Eigen::Matrix<double, 6, 1> local = node;
      node = welv_assembly::as_mat6(*a.rotations[p]) * local;
    }
    return full;
  }

  std::vector<EvaluatedCable> cables(const Eigen::VectorXd& u) const {
    return must(eval_cables_at_state(a.model.cable_elements, a.index.nodes, coords, global(u),
                                     welv_cable::CatenaryOptions{}));
  }

  Eigen::VectorXd residual(const Eigen::VectorXd& u) const {
    std::vector<double> f(a.dofs.eq.size(), 0.0);
    for (const EvaluatedCable& c : cables(u)) {
      add_force_at_node(f, a.rotations, c.n1, c.forces.force1);
      add_force_at_node(f, a.rotations, c.n2, c.forces.force2);
    }
    Eigen::VectorXd r = -asmtest::dense(a.k) * u;
    for (std::size_t d = 0; d < f.size(); ++d) {
      if (a.dofs.eq[d]) r[static_cast<Eigen::Index>(*a.dofs.eq[d])] += f[d];
    }
    return r;
  }

  // The coupled tangent as the drivers write it: the frame's values, then every cable's block
  // added into its slots of the coupled pattern.
  Eigen::MatrixXd tangent(const Eigen::VectorXd& u) const {
    const CoupledPattern pattern =
        must(coupled_pattern(a.k, a.dofs, cable_anchors(a.model.cable_elements, a.index.nodes)));
    welv_solver::CscMatrix k = pattern.base;
    write_tangent(pattern, cables(u), a.rotations, k);
    return asmtest::dense(k);
  }
};

TEST(CableState, CoupledTangentIsTheDerivativeOfTheResidual) {
  const Linearised s(spatial_star());
  ASSERT_EQ(s.a.dofs.n_free, 3u);
  Eigen::VectorXd u(3);
  u << 0.3, -0.2, -0.5;
  const Eigen::MatrixXd k = s.tangent(u);
  const double h = 1e-4;
  Eigen::MatrixXd fd(3, 3);
  for (int j = 0; j < 3; ++j) {
    Eigen::VectorXd up = u, down = u;
    up[j] += h;
    down[j] -= h;
    fd.col(j) = -(s.residual(up) - s.residual(down)) / (2 * h);
  }
  EXPECT_LT((k - fd).cwiseAbs().maxCoeff(), 1e-6 * k.cwiseAbs().maxCoeff()) << k << "\n\n" << fd;
  EXPECT_LT((k - k.transpose()).cwiseAbs().maxCoeff(), 1e-14 * k.cwiseAbs().maxCoeff());

  // Without cables the pattern is the frame stiffness, entry for entry.
  const CoupledPattern frame = must(coupled_pattern(s.a.k, s.a.dofs, {}));
  EXPECT_EQ(frame.base.row_idx, s.a.k.row_idx);
  EXPECT_EQ(frame.base.values, s.a.k.values);
}

TEST(CableState, L0DerivativeOfTheAnchorForces) {
  const Linearised s(spatial_star());
  Eigen::VectorXd u(3);
  u << 0.3, -0.2, -0.5;
  const std::vector<double> g = s.global(u);
  const std::vector<EvaluatedCable> cables = s.cables(u);
  const std::vector<welv_assembly::NodeRotation> unrotated(s.a.rotations.size());
  for (std::size_t i = 0; i < cables.size(); ++i) {
    const CableElement& c = s.a.model.cable_elements[i];
    const EvaluatedCable& e = cables[i];
    // Anchors held, the forces at L0 +- h, in the nodes' DOF frames.
    const auto forces_at = [&](double l0) {
      const auto anchor = [&](std::size_t p) {
        return welv_cable::Vec3{s.coords[p].x + g[6 * p], s.coords[p].y + g[6 * p + 1],
                                s.coords[p].z + g[6 * p + 2]};
      };
      const auto f = must(welv_cable::solve_cable_element(
          anchor(e.n1), anchor(e.n2), welv_cable::CatenaryOptions{}, l0, c.ea, c.w));
      std::vector<double> out(g.size(), 0.0);
      add_force_at_node(out, s.a.rotations, e.n1, f.force1);
      add_force_at_node(out, s.a.rotations, e.n2, f.force2);
      return out;
    };
    // A taut cable's forces are steep in L0 (a strain of a few per mille): a small step keeps
    // the truncation error below the test's bound.
    const double h = 1e-7 * c.l0;
    const std::vector<double> up = forces_at(c.l0 + h), down = forces_at(c.l0 - h);
    std::vector<double> d(g.size());
    cable_l0_rhs_full(d, e.n1, e.n2, e.forces, s.a.rotations, c.w);
    double scale = 0.0;
    for (double v : d) scale = std::max(scale, std::fabs(v));
    for (std::size_t k = 0; k < d.size(); ++k) {
      EXPECT_NEAR(d[k], (up[k] - down[k]) / (2 * h), 1e-6 * scale) << "cable " << c.id << " " << k;
    }
    // In global axes the two anchors' entries sum to (0, 0, -w): the horizontal parts cancel,
    // the extra length adds its weight.
    cable_l0_rhs_full(d, e.n1, e.n2, e.forces, unrotated, c.w);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(d[6 * e.n1 + k] + d[6 * e.n2 + k], k == 2 ? -c.w : 0.0, 1e-9 * scale);
    }
  }
}

TEST(CableState, EvaluationStopsAtTheFirstCableTheKernelRefuses) {
  const Linearised s(spatial_star());
  Eigen::VectorXd u(3);
  u << 0.0, 0.0, 0.0;
  std::vector<double> g = s.global(u);
  g[6 * 1 + 0] = 100.0;  // node 2 far along X: cables 1 and 3 overstretched
  auto r = eval_cables_at_state(s.a.model.cable_elements, s.a.index.nodes, s.coords, g,
                                welv_cable::CatenaryOptions{});
  ASSERT_FALSE(r);
  const auto* cable = std::get_if<CableStaticError::Cable>(&r.error().kind);
  ASSERT_NE(cable, nullptr);
  EXPECT_EQ(cable->cable, 1);
  EXPECT_TRUE(std::holds_alternative<welv_cable::CableError::ChordTooLong>(cable->error->kind));
}

}  // namespace
