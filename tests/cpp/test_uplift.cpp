// Uplift of unilateral supports and slip of capped support DOFs, checked on a
// two-span plane beam against closed-form statics.
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "analysis/static/uplift.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"
#include "model/support.hpp"
#include "solver/symbolic.hpp"

using namespace welv_model;
using welv_analysis::AnalysisError;
using welv_analysis::on_model;
using welv_analysis::StaticResults;
using welv_analysis::SupportYieldCap;
using welv_analysis::UpliftResults;
using welv_analysis::solve_static;
using welv_analysis::solve_static_uplift_plastic_capped;

namespace {

constexpr double kL = 5.0;         // span
constexpr double kE = 3.0e10;
constexpr double kIz = 1.0e-4;
constexpr double kEI = kE * kIz;   // no shear area: Euler-Bernoulli bars
constexpr double kQ = 1.0e4;       // uniform load per unit length
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kDy = 1;

// Plane beam along X: nodes 1..spans+1 at kL spacing, one bar per span.
Model plane_beam(int spans) { return asmtest::plane_beam(spans, kL, kE, kIz); }

Support rigid(Id node, std::array<bool, 6> blocked) {
  return Support{node, blocked, RigidSupport{}, std::nullopt};
}

// Unilateral on dy only, with the given reaction sign.
Support unilateral_dy(Id node, double sign) {
  Opt6 signs{};
  signs[kDy] = sign;
  return Support{node, {false, true, false, false, false, false}, UnilateralSupport{signs},
                 std::nullopt};
}

constexpr std::array<bool, 6> kPin{true, true, false, false, false, false};
constexpr std::array<bool, 6> kRollerY{false, true, false, false, false, false};

LoadCase span_loads(Id id, std::vector<Id> bars, double wy) {
  LoadCase lc;
  lc.id = id;
  for (Id b : bars) lc.loads.emplace_back(BarUniform{LoadFrame::Global, b, 0.0, wy, 0.0});
  return lc;
}

// Two spans, a pin at node 1 and unilateral dy supports of one sign at nodes 2 and 3.
Model two_span_unilateral(double sign) {
  Model m = plane_beam(2);
  m.supports = {rigid(1, kPin), unilateral_dy(2, sign), unilateral_dy(3, sign)};
  return m;
}

// Two spans on three rigid dy supports (pin at node 1).
Model two_span_rigid() {
  Model m = plane_beam(2);
  m.supports = {rigid(1, kPin), rigid(2, kRollerY), rigid(3, kRollerY)};
  return m;
}

UpliftResults must(std::expected<UpliftResults, AnalysisError> r) {
  if (!r) throw std::runtime_error(to_string(r.error()));
  return std::move(*r);
}

double at(const StaticResults& s, std::size_t c, Id node, bool reaction = true) {
  const auto v = reaction ? s.reaction(c, node, kDy) : s.node_disp(c, node, kDy);
  if (!v) throw std::runtime_error("missing value");
  return *v;
}

void expect_near_rel(double actual, double expected, double scale) {
  EXPECT_NEAR(actual, expected, 1e-9 * scale) << "expected " << expected;
}

std::string error_text(const std::expected<UpliftResults, AnalysisError>& r) {
  return r ? std::string("(no error)") : to_string(r.error());
}

}  // namespace

// Load on span 1 only pulls on the end support of a continuous beam. Once that
// support lifts off, span 1 is simply supported and span 2 swings up rigidly
// with the end slope q L^3 / (24 EI). Both signs of the unilateral support.
TEST(Uplift, EndSupportLiftsOffAndTheOthersFollowStatics) {
  struct Row {
    double sign;  // reaction sign admitted by the unilateral supports
    double s;     // load direction: wy = -s q
  };
  for (const Row row : {Row{1.0, 1.0}, Row{-1.0, -1.0}}) {
    SCOPED_TRACE(row.sign);
    Model m = two_span_unilateral(row.sign);
    m.load_cases = {span_loads(10, {1}, -row.s * kQ)};

    // The linear solution pulls on support 3 (continuous beam: -q L / 16).
    const auto linear = solve_static(asmtest::resolved(m));
    ASSERT_TRUE(linear) << to_string(linear.error());
    expect_near_rel(at(*linear, 0, 3), -row.s * kQ * kL / 16.0, kQ * kL);

    const UpliftResults r = must(solve_static_uplift_plastic_capped(asmtest::resolved(m), {}));
    ASSERT_EQ(r.results.cases.size(), 1u);
    EXPECT_TRUE(r.cap_offsets.empty());
    const auto& c = r.results.cases[0];
    EXPECT_EQ(c.case_id, 10);
    EXPECT_TRUE(c.non_superposable);
    expect_near_rel(at(r.results, 0, 1), row.s * kQ * kL / 2.0, kQ * kL);
    expect_near_rel(at(r.results, 0, 2), row.s * kQ * kL / 2.0, kQ * kL);
    expect_near_rel(at(r.results, 0, 3), 0.0, kQ * kL);
    const double lift = row.s * kQ * std::pow(kL, 4) / (24.0 * kEI);
    expect_near_rel(at(r.results, 0, 3, false), lift, std::abs(lift));
  }
}

// A unilateral support compressed in the linear solution changes nothing: the
// linear result comes back, flagged non-superposable.
// Every pass of every case refactors the one stiffness pattern: a single symbolic analysis per
// solve, however many passes the contact states take. Each case here lifts one support off.
TEST(Uplift, OneSymbolicAnalysisPerSolve) {
  Model m = two_span_unilateral(1.0);
  m.load_cases = {span_loads(1, {1}, -kQ), span_loads(2, {2}, -kQ), span_loads(3, {1}, -kQ)};
  const std::uint64_t before = welv_solver::symbolic_analyses_made();
  const UpliftResults r = must(solve_static_uplift_plastic_capped(asmtest::resolved(m), {}));
  EXPECT_EQ(welv_solver::symbolic_analyses_made() - before, 1u);
  ASSERT_EQ(r.results.cases.size(), 3u);
  // A load on span 1 lifts the far end support 3 off: span 1 is then simply supported.
  expect_near_rel(at(r.results, 0, 3), 0.0, kQ * kL);
  expect_near_rel(at(r.results, 2, 3), 0.0, kQ * kL);
  expect_near_rel(at(r.results, 0, 2), kQ * kL / 2.0, kQ * kL);
}

TEST(Uplift, CompressedUnilateralSupportsGiveTheLinearResultFlagged) {
  Model m = two_span_unilateral(1.0);
  m.load_cases = {span_loads(3, {1, 2}, -kQ)};
  const auto linear = solve_static(asmtest::resolved(m));
  ASSERT_TRUE(linear);
  const UpliftResults r = must(solve_static_uplift_plastic_capped(asmtest::resolved(m), {}));
  ASSERT_EQ(r.results.cases.size(), 1u);
  EXPECT_TRUE(r.results.cases[0].non_superposable);
  for (Id node : {1, 2, 3}) {
    expect_near_rel(at(r.results, 0, node), at(*linear, 0, node), kQ * kL);
  }
  expect_near_rel(at(r.results, 0, 2), 1.25 * kQ * kL, kQ * kL);
  EXPECT_FALSE(r.results.combination({{0, 1.0}}));
}

// A capped middle support of a uniformly loaded two-span beam (linear reaction
// 5/4 q L) slips at f_y = q L: the reaction is exactly +-f_y, the ends take the
// rest, and the slip q L^4 / (24 EI) is kept. The next case (no load) imposes
// that offset: the settled middle support of a 2L span carries 6 EI d / L^3.
TEST(Uplift, CappedSupportSlipsAndItsOffsetCarriesToTheNextCase) {
  for (const double s : {1.0, -1.0}) {
    SCOPED_TRACE(s);
    Model m = two_span_rigid();
    m.load_cases = {span_loads(1, {1, 2}, -s * kQ), LoadCase{{}, "empty", 2}};
    const double f_y = kQ * kL;
    const std::vector<SupportYieldCap> caps{{2, kDy, f_y}};
    const UpliftResults r = must(solve_static_uplift_plastic_capped(asmtest::resolved(m), caps));
    ASSERT_EQ(r.results.cases.size(), 2u);

    EXPECT_EQ(at(r.results, 0, 2), s * f_y);
    expect_near_rel(at(r.results, 0, 1), s * kQ * kL / 2.0, kQ * kL);
    expect_near_rel(at(r.results, 0, 3), s * kQ * kL / 2.0, kQ * kL);
    const double slip = -s * kQ * std::pow(kL, 4) / (24.0 * kEI);
    expect_near_rel(at(r.results, 0, 2, false), slip, std::abs(slip));
    ASSERT_EQ(r.cap_offsets.size(), 1u);
    EXPECT_EQ(r.cap_offsets[0], at(r.results, 0, 2, false));

    EXPECT_EQ(at(r.results, 1, 2, false), r.cap_offsets[0]);
    const double settled = 6.0 * kEI * r.cap_offsets[0] / std::pow(kL, 3);
    expect_near_rel(settled, -s * kQ * kL / 4.0, kQ * kL);
    expect_near_rel(at(r.results, 1, 2), settled, kQ * kL);
    expect_near_rel(at(r.results, 1, 1), -settled / 2.0, kQ * kL);
    EXPECT_TRUE(r.results.cases[1].non_superposable);
  }
}

// Every support of a single bar lifts off: the next pass has no translational
// restraint left.
TEST(Uplift, LosingEveryTranslationalRestraintIsRefused) {
  Model m = plane_beam(1);
  Opt6 signs{};
  signs[0] = 1.0;
  signs[kDy] = 1.0;
  m.supports = {Support{1, kPin, UnilateralSupport{signs}, std::nullopt},
                unilateral_dy(2, 1.0)};
  LoadCase lc = span_loads(5, {1}, kQ);
  lc.loads.emplace_back(NodalForce{2, kQ, 0.0, 0.0, 0.0, 0.0, 0.0});
  m.load_cases = {lc};
  const auto r = solve_static_uplift_plastic_capped(asmtest::resolved(m), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (AnalysisError{AnalysisError::Model{{ModelError::RigidBodyTranslation{}}}}));
  EXPECT_EQ(error_text(r),
            "model error: no support or Winkler foundation restrains any translation: the "
            "structure has a rigid-body translation mode (singular stiffness)");
}

TEST(Uplift, PassLimitEndsTheRunWithNotConverged) {
  Model m = two_span_unilateral(1.0);
  m.load_cases = {span_loads(10, {1}, -kQ)};
  EXPECT_EQ(error_text(solve_static_uplift_plastic_capped(asmtest::resolved(m), {}, 1)),
            "DECOL active-set did not converge within 1 iterations");
  EXPECT_EQ(error_text(solve_static_uplift_plastic_capped(asmtest::resolved(m), {}, 0)),
            "DECOL active-set did not converge within 0 iterations");
  EXPECT_TRUE(solve_static_uplift_plastic_capped(asmtest::resolved(m), {}, 2));
}

// The pass limit is judged on a model that fails validation, so that a caller holding a bare
// model reports it before the model's defect: a limit of 0 is refused, a usable limit passes.
TEST(Uplift, PassLimitIsJudgedBeforeTheModel) {
  Model m = two_span_unilateral(1.0);
  m.load_cases = {span_loads(10, {1}, -kQ)};
  m.load_cases.front().loads.emplace_back(BarUniform{LoadFrame::Global, 99, 0.0, -1.0, 0.0});
  ASSERT_FALSE(validate(m).has_value());
  const auto text = [&](std::optional<std::size_t> limit) {
    auto r = welv_analysis::check_uplift_arguments(m, {}, limit);
    return r ? std::string("ok") : welv_analysis::to_string(r.error());
  };
  EXPECT_EQ(text(0), "DECOL active-set did not converge within 0 iterations");
  EXPECT_EQ(text(5), "ok");
}

// Nothing to iterate on, or no case to solve: the linear result, not flagged,
// with one 0 per cap.
TEST(Uplift, WithoutControlledDofsOrCasesTheLinearResultComesBack) {
  Model rigid = two_span_rigid();
  rigid.load_cases = {span_loads(1, {1}, -kQ)};
  Model no_cases = two_span_unilateral(1.0);
  const std::vector<SupportYieldCap> cap{{1, kDy, 1.0}};
  struct Row {
    const Model* model;
    std::vector<SupportYieldCap> caps;
  };
  for (const Row& row : {Row{&rigid, {}}, Row{&no_cases, cap}}) {
    const auto linear = solve_static(asmtest::resolved(*row.model));
    ASSERT_TRUE(linear);
    const UpliftResults r =
        must(solve_static_uplift_plastic_capped(asmtest::resolved(*row.model), row.caps));
    EXPECT_EQ(r.results.cases, linear->cases);
    for (const auto& c : r.results.cases) EXPECT_FALSE(c.non_superposable);
    EXPECT_EQ(r.cap_offsets, std::vector<double>(row.caps.size(), 0.0));
  }
}

TEST(Uplift, BadCapsAndRotatedFramesAreRefusedWithTheirTexts) {
  const auto base = [] {
    Model m = two_span_unilateral(1.0);
    m.load_cases = {span_loads(1, {1}, -kQ)};
    return m;
  };
  const auto with = [&](const std::function<void(Model&)>& change) {
    Model m = base();
    change(m);
    return m;
  };
  const std::string pre = "model error: unsupported feature: ";
  struct Row {
    std::string name;
    Model model;
    std::vector<SupportYieldCap> caps;
    std::string text;
  };
  const std::vector<Row> rows{
      {"f_y 0", base(), {{2, 1, 0.0}},
       pre + "support yield cap 0 (node 2, dof 1): f_y = 0 must be finite and > 0"},
      {"f_y NaN", base(), {{2, 1, 5.0}, {3, 1, kNaN}},
       pre + "support yield cap 1 (node 3, dof 1): f_y = NaN must be finite and > 0"},
      {"dof 6", base(), {{2, 6, 5.0}},
       pre + "support yield cap 0 (node 2): dof 6 must be a DOF in 0..5 (dx, dy, dz, rx, ry, rz)"},
      {"inactive dof",
       with([](Model& m) {
         m.option = AnalysisOption::Grill;
         m.supports[0].blocked = {true, true, true, false, false, false};
       }),
       {{1, 0, 5.0}},
       pre + "support yield cap 0 (node 1): dof 0 is inactive under Grill"},
      {"duplicate", base(), {{2, 1, 5.0}, {2, 1, 6.0}},
       pre + "support yield cap 1: duplicate cap on node 2 dof 1 (no silent overwrite)"},
      {"no support", base(), {{99, 1, 5.0}},
       pre + "support yield cap 0: node 99 carries no support"},
      {"elastic support",
       with([](Model& m) {
         Opt6 k{};
         k[kDy] = 1e6;
         m.supports.insert(m.supports.begin(),
                           Support{3, kRollerY, ElasticDiagSupport{k}, std::nullopt});
       }),
       {{3, 1, 5.0}},
       pre + "support yield cap 0 (node 3): caps apply to Rigid or DECOL unilateral supports "
             "only (elastic supports cap through SoilSpring f_lo/f_hi)"},
      {"unblocked dof", base(), {{2, 0, 5.0}},
       pre + "support yield cap 0 (node 2): dof 0 is not blocked on that support"},
      {"rotated cap", with([](Model& m) { m.supports[0].rot_alpha = 0.3; }), {{1, 0, 5.0}},
       pre + "support yield cap 0 (node 1): a rotated (ROT) support frame cannot carry a yield "
             "cap"},
      {"rotated unilateral", with([](Model& m) { m.supports[2].rot_alpha = 0.3; }), {},
       pre + "unilateral support (node 3, dof dy): the node's support frame is rotated "
             "(rot_alpha = 0.3); unilateral contact needs a support frame aligned with the "
             "global axes"},
      {"cables", with([](Model& m) { m.cable_elements.push_back({1, 1, 3, 10.0, 1e8, 0.0}); }),
       {},
       "model carries cable elements, which the DECOL uplift active-set driver cannot represent "
       "(an exact catenary is a geometric nonlinearity; cables are consumed only by "
       "solve_cable_static) — rejected by design: the two nonlinear iterations would nest"},
  };
  for (const Row& row : rows) {
    // The arguments judged, then the model validated, then the driver.
    auto r = on_model(
        row.model, [&](const Model& m) { return check_uplift_arguments(m, row.caps); },
        [&](const ValidatedModel& v) { return solve_static_uplift_plastic_capped(v, row.caps); });
    EXPECT_EQ(error_text(r), row.text) << row.name;
  }
}
