// Capped nodal soil springs and capped distributed beds, checked against
// closed-form statics on small plane models.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/soil/plastic_soil.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"
#include "model/support.hpp"

using namespace welv_model;
using welv_analysis::AnalysisError;
using welv_analysis::BarSoilCap;
using welv_analysis::check_plastic_soil_arguments;
using welv_analysis::check_plastic_soil_bars_arguments;
using welv_analysis::on_model;
using welv_analysis::SoilAxis;
using welv_analysis::SoilSpring;
using welv_analysis::StaticResults;
using welv_analysis::solve_static;
using welv_analysis::solve_static_plastic_soil_bars_capped;
using welv_analysis::solve_static_plastic_soil_capped;

namespace {

constexpr double kL = 5.0;
constexpr double kE = 3.0e10;
constexpr double kIz = 1.0e-4;
constexpr double kEI = kE * kIz;  // no shear area: Euler-Bernoulli bars
constexpr double kTip = 3.0 * kEI / (kL * kL * kL);  // cantilever tip stiffness
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kDy = 1;

// Plane beam along X (local y = global Y): nodes 1..bars+1 at kL spacing.
Model plane_beam(int bars) { return asmtest::plane_beam(bars, kL, kE, kIz); }

// A cantilever clamped at node 1 whose tip (node 2) rests on a dy spring as
// stiff as the cantilever itself.
Model cantilever_on_spring() {
  Model m = plane_beam(1);
  Opt6 k{};
  k[kDy] = kTip;
  m.supports = {Support{1, {true, true, false, false, false, true}, RigidSupport{}, std::nullopt},
                Support{2, {}, ElasticDiagSupport{k}, std::nullopt}};
  return m;
}

LoadCase tip_load(Id id, double fy) {
  return LoadCase{{NodalForce{2, 0.0, fy, 0.0, 0.0, 0.0, 0.0}}, std::nullopt, id};
}

LoadCase uniform(Id id, std::vector<Id> bars, double wy) {
  LoadCase lc;
  lc.id = id;
  for (Id b : bars) lc.loads.emplace_back(BarUniform{LoadFrame::Global, b, 0.0, wy, 0.0});
  return lc;
}

StaticResults must(std::expected<StaticResults, AnalysisError> r) {
  if (!r) throw std::runtime_error(to_string(r.error()));
  return std::move(*r);
}

std::string error_text(const std::expected<StaticResults, AnalysisError>& r) {
  return r ? std::string("(no error)") : to_string(r.error());
}

double value(std::optional<double> v) {
  if (!v) throw std::runtime_error("missing value");
  return *v;
}

void expect_near_rel(double actual, double expected, double scale) {
  EXPECT_NEAR(actual, expected, 1e-8 * scale) << "expected " << expected;
}

// Mean reaction per unit length of a bar's elastic dy bed: -k times the mean of
// the Hermite deflection, (w1 + w2) / 2 + L (r1 - r2) / 12.
double mean_bed_reaction_y(const welv_analysis::BarForces& f, double k) {
  const auto& d = f.d_local;
  return -k * ((d[1] + d[7]) / 2.0 + f.length * (d[5] - d[11]) / 12.0);
}

// A case equals the linear one up to rounding (the flag aside).
void expect_linear(const welv_analysis::CaseResult& c, const welv_analysis::CaseResult& linear) {
  ASSERT_EQ(c.u_full.size(), linear.u_full.size());
  for (std::size_t i = 0; i < c.u_full.size(); ++i) {
    EXPECT_NEAR(c.u_full[i], linear.u_full[i], 1e-12);
    EXPECT_NEAR(c.reactions[i], linear.reactions[i], 1e-6);
  }
}

}  // namespace

// Tip load P on a cantilever whose tip spring (k = tip stiffness) is capped to
// [f_lo, f_hi]: the soil reaction S is the clamp of the elastic one, the tip
// moves (P + S) / k_tip, and the reaction reported at the spring is S.
TEST(PlasticSoil, NodalSpringReactionIsClampedToItsBounds) {
  const double p = 1.0e4;
  struct Row {
    std::string name;
    double load;
    double f_lo, f_hi;
    double soil;  // expected soil reaction on the structure
  };
  const std::vector<Row> rows{
      {"no tension under uplift", p, 0.0, kInf, 0.0},
      {"tension capacity", p, -0.2 * p, kInf, -0.2 * p},
      {"bearing capacity", -p, 0.0, 0.2 * p, 0.2 * p},
      {"within bounds", -p, 0.0, kInf, 0.5 * p},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Model m = cantilever_on_spring();
    m.load_cases = {tip_load(7, row.load)};
    const std::vector<SoilSpring> springs{{2, kDy, row.f_lo, row.f_hi}};
    const StaticResults r = must(solve_static_plastic_soil_capped(asmtest::resolved(m), springs));
    ASSERT_EQ(r.cases.size(), 1u);
    EXPECT_EQ(r.cases[0].case_id, 7);
    EXPECT_TRUE(r.cases[0].non_superposable);
    EXPECT_FALSE(r.combination({{0, 1.0}}));
    const double u = value(r.node_disp(0, 2, kDy));
    expect_near_rel(u, (row.load + row.soil) / kTip, p / kTip);
    expect_near_rel(value(r.reaction(0, 2, kDy)), row.soil, p);
    expect_near_rel(value(r.reaction(0, 1, kDy)), -(row.load + row.soil), p);
  }
}

// Inside its bounds a spring changes nothing: the linear result comes back flagged.
TEST(PlasticSoil, SpringWithinItsBoundsGivesTheLinearResultFlagged) {
  Model m = cantilever_on_spring();
  m.load_cases = {tip_load(1, -1.0e4), tip_load(2, -2.0e4)};
  const StaticResults linear = must(solve_static(asmtest::resolved(m)));
  const std::vector<SoilSpring> springs{{2, kDy, 0.0, 1.0e5}};
  const StaticResults r = must(solve_static_plastic_soil_capped(asmtest::resolved(m), springs));
  ASSERT_EQ(r.cases.size(), 2u);
  for (std::size_t c = 0; c < 2; ++c) {
    expect_linear(r.cases[c], linear.cases[c]);
    EXPECT_TRUE(r.cases[c].non_superposable);
  }
}

TEST(PlasticSoil, IterationLimitEndsTheRunWithNotConverged) {
  Model m = cantilever_on_spring();
  m.load_cases = {tip_load(1, 1.0e4)};
  const std::vector<SoilSpring> springs{{2, kDy, 0.0, kInf}};
  EXPECT_EQ(error_text(solve_static_plastic_soil_capped(asmtest::resolved(m), springs, 1)),
            "nonlinear Winkler soil did not converge within 1 iterations");
  EXPECT_EQ(error_text(solve_static_plastic_soil_capped(asmtest::resolved(m), springs, 0)),
            "nonlinear Winkler soil did not converge within 0 iterations");

  m.bars[0].soil = SoilProps{0.0, 1.0e5, 0.0, 0.0};
  m.load_cases = {uniform(1, {1}, 1.0e4)};
  const std::vector<BarSoilCap> caps{{1, 1.0, SoilAxis::Fy, true, false}};
  EXPECT_EQ(error_text(solve_static_plastic_soil_bars_capped(asmtest::resolved(m), caps, 1)),
            "distributed plastic soil did not converge within 1 iterations");
  EXPECT_EQ(error_text(solve_static_plastic_soil_bars_capped(asmtest::resolved(m), caps, 0)),
            "distributed plastic soil did not converge within 0 iterations");
}

// A spring with nothing to cap, a meaningless clamp or a rotated support frame
// is refused before any solve; a cap that forces a load onto a DOF the option
// locks is refused when that load is built.
TEST(PlasticSoil, BadNodalSpringsAreRefusedWithTheirTexts) {
  const auto with = [](const std::function<void(Model&)>& change) {
    Model m = cantilever_on_spring();
    m.load_cases = {tip_load(7, 1.0e4)};
    change(m);
    return m;
  };
  const auto same = [](Model&) {};
  const std::string pre = "model error: unsupported feature: ";
  struct Row {
    std::string name;
    Model model;
    SoilSpring spring;
    std::string text;
  };
  const std::vector<Row> rows{
      {"crossed bounds", with(same), {2, kDy, 1.0, -1.0},
       pre + "soil spring 0 (node 2, dof dy): bounds f_lo = 1 and f_hi = -1 must not be NaN and "
             "need f_lo <= f_hi"},
      {"infinite reaction", with(same), {2, kDy, kInf, kInf},
       pre + "soil spring 0 (node 2, dof dy): bounds f_lo = inf and f_hi = inf leave no finite "
             "reaction; need f_lo < inf and f_hi > -inf"},
      {"NaN bound", with(same), {2, kDy, kNaN, 1.0},
       pre + "soil spring 0 (node 2, dof dy): bounds f_lo = NaN and f_hi = 1 must not be NaN and "
             "need f_lo <= f_hi"},
      {"negative spring",
       with([](Model& m) { std::get<ElasticDiagSupport>(m.supports[1].kind).k[kDy] = -kTip; }),
       {2, kDy, 0.0, kInf},
       pre + "soil spring 0 (node 2, dof dy): the elastic support spring it caps is -72000; a "
             "soil spring needs a finite stiffness > 0"},
      {"dof 6", with(same), {2, 6, 0.0, kInf},
       pre + "soil spring 0 (node 2): dof 6 must be a DOF in 0..5 (dx, dy, dz, rx, ry, rz)"},
      {"no elastic support", with(same), {1, kDy, 0.0, kInf},
       pre + "soil spring 0 (node 1, dof dy): no diagonal elastic support spring on that node and "
             "dof to cap (add an elastic support with a non-zero stiffness on dy)"},
      {"no spring on the dof", with(same), {2, 0, 1.0, 2.0},
       pre + "soil spring 0 (node 2, dof dx): no diagonal elastic support spring on that node and "
             "dof to cap (add an elastic support with a non-zero stiffness on dx)"},
      {"zero spring",
       with([](Model& m) { std::get<ElasticDiagSupport>(m.supports[1].kind).k[kDy] = 0.0; }),
       {2, kDy, 0.0, kInf},
       pre + "soil spring 0 (node 2, dof dy): no diagonal elastic support spring on that node and "
             "dof to cap (add an elastic support with a non-zero stiffness on dy)"},
      {"rotated frame", with([](Model& m) { m.supports[1].rot_alpha = 0.3; }),
       {2, kDy, 0.0, kInf},
       pre + "soil spring 0 (node 2, dof dy): the node's support frame is rotated (rot_alpha = "
             "0.3); capped soil springs need a support frame aligned with the global axes"},
      {"spring on a locked dof",
       with([](Model& m) { std::get<ElasticDiagSupport>(m.supports[1].kind).k[2] = 1.0e6; }),
       {2, 2, 1.0, 2.0},
       pre + "elastic support at node 2 kz=1e6: dz is inactive under Plane (its DOFs are dx, dy, "
             "rz)"},
      {"cables", with([](Model& m) { m.cable_elements.push_back({1, 1, 2, 10.0, 1e8, 0.0}); }),
       {2, kDy, 0.0, kInf},
       "model carries cable elements, which the plastic/no-tension Winkler soil driver cannot "
       "represent (an exact catenary is a geometric nonlinearity; cables are consumed only by "
       "solve_cable_static) — rejected by design: the two nonlinear iterations would nest"},
  };
  for (const Row& row : rows) {
    const std::vector<SoilSpring> springs{row.spring};
    // The springs judged, then the model validated, then the driver.
    auto r = on_model(
        row.model, [&](const Model& m) { return check_plastic_soil_arguments(m, springs); },
        [&](const ValidatedModel& v) { return solve_static_plastic_soil_capped(v, springs); });
    EXPECT_EQ(error_text(r), row.text)
        << row.name;
  }
}

// Nothing to cap, or no case to solve: the linear result, not flagged.
TEST(PlasticSoil, WithoutCapsOrCasesTheLinearResultComesBack) {
  Model loaded = cantilever_on_spring();
  loaded.bars[0].soil = SoilProps{0.0, 1.0e5, 0.0, 0.0};
  loaded.load_cases = {tip_load(1, 1.0e4)};
  Model no_cases = loaded;
  no_cases.load_cases.clear();
  const std::vector<SoilSpring> spring{{2, kDy, 0.0, kInf}};
  const std::vector<BarSoilCap> cap{{1, 1.0, SoilAxis::Fy, true, true}};
  for (const Model* m : {&loaded, &no_cases}) {
    const StaticResults linear = must(solve_static(asmtest::resolved(*m)));
    const bool with_caps = m == &no_cases;
    const StaticResults a = must(solve_static_plastic_soil_capped(
        asmtest::resolved(*m),
        with_caps ? std::span<const SoilSpring>(spring) : std::span<const SoilSpring>()));
    const StaticResults b = must(solve_static_plastic_soil_bars_capped(
        asmtest::resolved(*m),
        with_caps ? std::span<const BarSoilCap>(cap) : std::span<const BarSoilCap>()));
    EXPECT_EQ(a.cases, linear.cases);
    EXPECT_EQ(b.cases, linear.cases);
  }
}

// A free three-cell foundation beam on a dy bed under a uniform load, its middle
// cell capped at half the load (positive side only). By symmetry and vertical
// equilibrium each outer cell then carries (3q - q/2) / 2; the middle cell's
// elastic bed reaction plus its pseudo load (its span load beyond -q) is the cap.
// A lighter case that stays below the cap gives the linear result.
TEST(PlasticSoil, DistributedCapLimitsTheMeanBedReactionOfItsBar) {
  const double k = 2.0e5;
  const double q = 1.0e4;
  Model m = plane_beam(3);
  for (Bar& b : m.bars) b.soil = SoilProps{k, k, 0.0, 0.0};
  m.load_cases = {uniform(1, {1, 2, 3}, -q), uniform(2, {1, 2, 3}, -q / 4.0)};
  const std::vector<BarSoilCap> caps{{2, q / 2.0, SoilAxis::Fy, true, false}};
  const StaticResults r = must(solve_static_plastic_soil_bars_capped(asmtest::resolved(m), caps));
  ASSERT_EQ(r.cases.size(), 2u);
  for (const auto& c : r.cases) EXPECT_TRUE(c.non_superposable);

  const auto& bars = r.cases[0].bar_forces;
  expect_near_rel(mean_bed_reaction_y(bars[0], k), 1.25 * q, q);
  expect_near_rel(mean_bed_reaction_y(bars[2], k), 1.25 * q, q);
  const double pseudo = bars[1].span_load[1][0] + q;
  EXPECT_LT(pseudo, -0.5 * q);
  expect_near_rel(mean_bed_reaction_y(bars[1], k) + pseudo, q / 2.0, q);

  const StaticResults linear = must(solve_static(asmtest::resolved(m)));
  expect_linear(r.cases[1], linear.cases[1]);
}

// A pinned-pinned bedded bar lifted by a uniform load: its bed would pull the
// bar down, which a positive-only cap refuses, so the mean bed reaction is 0.
TEST(PlasticSoil, PositiveOnlyCapCancelsAPullingBed) {
  const double k = 1.0e5;
  const double q = 1.0e4;
  Model m = plane_beam(1);
  m.bars[0].soil = SoilProps{0.0, k, 0.0, 0.0};
  const std::array<bool, 6> pin{true, true, false, false, false, false};
  m.supports = {Support{1, pin, RigidSupport{}, std::nullopt},
                Support{2, pin, RigidSupport{}, std::nullopt}};
  m.load_cases = {uniform(1, {1}, q)};
  const StaticResults linear = must(solve_static(asmtest::resolved(m)));
  EXPECT_LT(mean_bed_reaction_y(linear.cases[0].bar_forces[0], k), -0.01 * q);

  const std::vector<BarSoilCap> caps{{1, 1.0e6, SoilAxis::Fy, true, false}};
  const StaticResults r = must(solve_static_plastic_soil_bars_capped(asmtest::resolved(m), caps));
  const auto& bar = r.cases[0].bar_forces[0];
  const double pseudo = bar.span_load[1][0] - q;
  expect_near_rel(mean_bed_reaction_y(bar, k) + pseudo, 0.0, q);
}

TEST(PlasticSoil, BadDistributedCapsAreRefusedWithTheirTexts) {
  const auto with = [](const std::function<void(Model&)>& change) {
    Model m = plane_beam(1);
    m.supports = {Support{1, {true, true, false, false, false, true}, RigidSupport{},
                          std::nullopt}};
    m.bars[0].soil = SoilProps{0.0, 1.0e5, 0.0, 0.0};
    m.load_cases = {uniform(1, {1}, 1.0e4)};
    change(m);
    return m;
  };
  const auto same = [](Model&) {};
  const std::string pre = "model error: unsupported feature: ";
  struct Row {
    std::string name;
    Model model;
    std::vector<BarSoilCap> caps;
    std::string text;
  };
  const std::vector<Row> rows{
      {"p_lim 0", with(same), {{1, 0.0, SoilAxis::Fy, true, true}},
       pre + "bar soil cap 0 (bar 1): p_lim = 0 must be finite and > 0"},
      {"neither side", with(same), {{1, 5.0, SoilAxis::Fy, false, false}},
       pre + "bar soil cap 0 (bar 1): at least one of POS/NEG must admit the reaction"},
      {"torsion", with(same), {{1, 5.0, SoilAxis::Mx, true, true}},
       pre + "bar soil cap 0 (bar 1): torsional (Mx) distributed-soil caps are not supported (no "
             "distributed twisting-moment load class)"},
      {"duplicate", with(same),
       {{1, 5.0, SoilAxis::Fy, true, true}, {1, 6.0, SoilAxis::Fy, true, false}},
       pre + "bar soil cap 1: duplicate cap on bar 1 axis Fy (no silent overwrite)"},
      {"locked axis", with(same), {{1, 5.0, SoilAxis::Fz, true, true}},
       pre + "bar soil cap 0 (bar 1) axis Fz: dz is inactive under Plane (its DOFs are dx, dy, "
             "rz)"},
      {"missing bar", with(same), {{99, 5.0, SoilAxis::Fy, true, true}},
       pre + "bar soil cap 0: bar 99 does not exist"},
      {"zones", with([](Model& m) { m.bars[0].soil_zones = {{SoilProps{0, 1e5, 0, 0}, kL}}; }),
       {{1, 5.0, SoilAxis::Fy, true, true}},
       pre + "bar soil cap 0 (bar 1): per-zone soil is not supported with a plastic cap (one soil "
             "layer per plastic bar; discretize into bars)"},
      {"no bed on axis", with([](Model& m) { m.bars[0].soil->kfy = 0.0; }),
       {{1, 5.0, SoilAxis::Fy, true, true}},
       pre + "bar soil cap 0 (bar 1): no elastic Winkler bed on axis Fy (modulus 0) to cap"},
      {"cables", with([](Model& m) { m.cable_elements.push_back({1, 1, 2, 10.0, 1e8, 0.0}); }),
       {{1, 5.0, SoilAxis::Fy, true, true}},
       "model carries cable elements, which the distributed pseudo-plastic soil driver cannot "
       "represent (an exact catenary is a geometric nonlinearity; cables are consumed only by "
       "solve_cable_static) — rejected by design: the two nonlinear iterations would nest"},
  };
  for (const Row& row : rows) {
    auto r = on_model(
        row.model, [&](const Model& m) { return check_plastic_soil_bars_arguments(m, row.caps); },
        [&](const ValidatedModel& v) {
          return solve_static_plastic_soil_bars_capped(v, row.caps);
        });
    EXPECT_EQ(error_text(r), row.text)
        << row.name;
  }
}

namespace {

constexpr double kLoad = 1000.0;  // downward at each spring node

// A four-span beam pinned at node 1 and resting on dy springs of stiffness `kz` at nodes 2..5,
// each loaded by kLoad downward. `f_hi[i]` caps the spring at node i + 2 (no tension).
struct BeamOnSprings {
  Model model;
  std::vector<SoilSpring> springs;
};

BeamOnSprings beam_on_springs(double kz, const std::array<double, 4>& f_hi, bool pinned = true) {
  BeamOnSprings b{plane_beam(4), {}};
  Model& m = b.model;
  if (pinned) m.supports.push_back(Support{1, {true, true, false, false, false, false},
                                           RigidSupport{}, std::nullopt});
  LoadCase lc{{}, std::nullopt, 1};
  for (Id node = 2; node <= 5; ++node) {
    Opt6 k{};
    k[kDy] = kz;
    m.supports.push_back(Support{node, {}, ElasticDiagSupport{k}, std::nullopt});
    b.springs.push_back(SoilSpring{node, kDy, 0.0, f_hi[static_cast<std::size_t>(node - 2)]});
    lc.loads.emplace_back(NodalForce{node, 0.0, -kLoad, 0.0, 0.0, 0.0, 0.0});
  }
  if (!pinned) {
    // Held along X only, it floats on its springs.
    m.supports.push_back(Support{1, {true, false, false, false, false, false}, RigidSupport{},
                                 std::nullopt});
  }
  m.load_cases = {lc};
  return b;
}

// The same beam with every spring that carries its cap replaced by that cap as a load: the
// linear model of the answer.
StaticResults capped_replaced(double kz, const std::array<double, 4>& f_hi,
                              const std::array<bool, 4>& at_cap) {
  BeamOnSprings b = beam_on_springs(kz, f_hi);
  for (std::size_t i = 0; i < 4; ++i) {
    if (!at_cap[i]) continue;
    std::get<ElasticDiagSupport>(b.model.supports[1 + i].kind).k[kDy] = std::nullopt;
    b.model.load_cases[0].loads.emplace_back(
        NodalForce{static_cast<Id>(i + 2), 0.0, f_hi[i], 0.0, 0.0, 0.0, 0.0});
  }
  return must(solve_static(asmtest::resolved(b.model)));
}

}  // namespace

// Capped springs report the soil's reaction, so the reactions of a capped case balance its
// loads; a spring below its cap reports -k u as before.
TEST(PlasticSoil, ReactionsOfACappedCaseBalanceItsLoads) {
  struct Row {
    std::string name;
    std::array<double, 4> f_hi;
    std::array<double, 5> reaction;  // nodes 1..5; NaN: not closed-form, only balanced
  };
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Row> rows{
      // Three springs at their caps: the pin and the last spring are statically determined.
      {"three caps", {800.0, 800.0, 800.0, kInf}, {300.0, 800.0, 800.0, 800.0, 1300.0}},
      {"one cap", {kInf, kInf, kInf, 900.0}, {kNan, kNan, kNan, kNan, 900.0}},
      {"no cap reached", {kInf, kInf, kInf, kInf}, {kNan, kNan, kNan, kNan, kNan}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const BeamOnSprings b = beam_on_springs(2.0e5, row.f_hi);
    const StaticResults r =
        must(solve_static_plastic_soil_capped(asmtest::resolved(b.model), b.springs));
    double sum = 0.0;
    for (Id node = 1; node <= 5; ++node) {
      const double reaction = value(r.reaction(0, node, kDy));
      sum += reaction;
      const double expected = row.reaction[static_cast<std::size_t>(node - 1)];
      if (!std::isnan(expected)) expect_near_rel(reaction, expected, 4.0 * kLoad);
      if (node > 1) {
        // Never beyond the cap; -k u wherever the spring is below it.
        const double f_hi = row.f_hi[static_cast<std::size_t>(node - 2)];
        EXPECT_LE(reaction, f_hi * (1.0 + 1e-12));
        if (reaction < f_hi * (1.0 - 1e-9)) {
          expect_near_rel(reaction, -2.0e5 * value(r.node_disp(0, node, kDy)), 4.0 * kLoad);
        }
      }
    }
    expect_near_rel(sum, 4.0 * kLoad, 4.0 * kLoad);
  }
}

// Springs far stiffer than the beam, three of the four at their caps: the pseudo-load fixed
// point needed thousands of solves or stalled; the driver converges in two passes at any
// stiffness (no fewer), to the linear model with the capped springs replaced by their caps. A load the caps
// cannot carry is refused as such, a duplicate spring before any solve.
TEST(PlasticSoil, StiffCappedSpringsConvergeInAFewPasses) {
  const std::array<double, 4> three{800.0, 800.0, 800.0, kInf};
  const std::array<double, 4> last{kInf, kInf, kInf, 900.0};
  struct Row {
    double kz;
    std::array<double, 4> f_hi;
    std::array<bool, 4> at_cap;  // in the answer
    std::size_t passes;          // solves of the case, the elastic one first
  };
  const std::vector<Row> rows{
      {2.0e4, three, {false, true, true, false}, 2},  // the first spring stays below its cap
      {2.0e5, three, {true, true, true, false}, 2},
      {2.0e6, three, {true, true, true, false}, 2},
      {2.0e7, three, {true, true, true, false}, 2},
      {2.0e4, {kInf, kInf, kInf, 1200.0}, {false, false, false, false}, 1},  // the linear result
      {2.0e5, last, {false, false, false, true}, 2},
      {2.0e7, last, {false, false, false, true}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "kz " << row.kz << " caps " << row.f_hi[0]);
    const BeamOnSprings b = beam_on_springs(row.kz, row.f_hi);
    const StaticResults r = must(
        solve_static_plastic_soil_capped(asmtest::resolved(b.model), b.springs, row.passes));
    const StaticResults linear = capped_replaced(row.kz, row.f_hi, row.at_cap);
    for (Id node = 1; node <= 5; ++node) {
      for (std::size_t dof : {std::size_t{1}, std::size_t{5}}) {
        const double u = value(linear.node_disp(0, node, dof));
        EXPECT_NEAR(value(r.node_disp(0, node, dof)), u, 1e-9 * std::abs(u) + 1e-15)
            << "node " << node << " dof " << dof;
      }
    }
    EXPECT_EQ(error_text(solve_static_plastic_soil_capped(asmtest::resolved(b.model), b.springs,
                                                          row.passes - 1)),
              row.passes == 1 ? "nonlinear Winkler soil did not converge within 0 iterations"
                              : "nonlinear Winkler soil did not converge within " +
                                    std::to_string(row.passes - 1) + " iterations");
  }

  const std::string cannot =
      "the capped soil springs cannot carry the load: with the springs at node 2 dy, node 3 "
      "dy, node 4 dy, node 5 dy at their caps the structure is a mechanism that the load drives "
      "past them (no equilibrium exists; raise the caps or restrain the structure otherwise)";
  struct Refusal {
    std::string name;
    BeamOnSprings beam;
    std::string text;
  };
  const auto lifted = [] {
    BeamOnSprings b = beam_on_springs(2.0e5, {kInf, kInf, kInf, kInf}, false);
    for (Load& l : b.model.load_cases[0].loads) std::get<NodalForce>(l).fy = kLoad;
    return b;
  };
  const auto twice = [] {
    BeamOnSprings b = beam_on_springs(2.0e5, {kInf, kInf, kInf, kInf});
    b.springs.push_back(SoilSpring{3, kDy, 0.0, 500.0});
    return b;
  };
  std::vector<Refusal> refusals{
      // About the pin the loads' moment is 50,000, that of the caps at most 15,000.
      {"caps too small", beam_on_springs(2.0e5, {300.0, 300.0, 300.0, 300.0}),
       "load case 1: " + cannot},
      {"caps too small, stiff", beam_on_springs(2.0e7, {300.0, 300.0, 300.0, 300.0}),
       "load case 1: " + cannot},
      // No-tension springs under a floating beam that the loads lift.
      {"lifted off", lifted(), "load case 1: " + cannot},
      {"duplicate", twice(),
       "model error: unsupported feature: soil spring 4: duplicate spring on node 3 dof dy (no "
       "silent overwrite)"},
  };
  for (const Refusal& row : refusals) {
    EXPECT_EQ(error_text(solve_static_plastic_soil_capped(asmtest::resolved(row.beam.model),
                                                          row.beam.springs)),
              row.text)
        << row.name;
  }
}

// Two spans on no-tension bearing springs, the second span loaded: the far end of the first
// span lifts off its bearing. However stiff the bearings, the structure restrains each of them,
// so no mechanism is read: the answer is the linear model without the lifted bearing.
TEST(PlasticSoil, StiffBearingsThatLiftAreAnsweredAtAnyStiffness) {
  const double p = 1.0e4;
  const auto two_spans = [&](double k, bool with_first) {
    BeamOnSprings b{plane_beam(4), {}};
    Model& m = b.model;
    m.supports.push_back(Support{3, {true, false, false, false, false, false}, RigidSupport{},
                                 std::nullopt});
    for (Id node : {1, 3, 5}) {
      if (node == 1 && !with_first) continue;
      Opt6 ky{};
      ky[kDy] = k;
      m.supports.push_back(Support{node, {}, ElasticDiagSupport{ky}, std::nullopt});
      b.springs.push_back(SoilSpring{node, kDy, 0.0, kInf});
    }
    m.load_cases = {LoadCase{{NodalForce{4, 0.0, -p, 0.0, 0.0, 0.0, 0.0}}, std::nullopt, 1}};
    return b;
  };
  for (const double k : {1.0e6, 1.0e9, 1.0e12, 1.0e15, 1.0e17, 1.0e18}) {
    SCOPED_TRACE(::testing::Message() << "k " << k);
    const BeamOnSprings b = two_spans(k, true);
    const StaticResults r =
        must(solve_static_plastic_soil_capped(asmtest::resolved(b.model), b.springs));
    const StaticResults linear = must(solve_static(asmtest::resolved(two_spans(k, false).model)));
    const double lift = value(linear.node_disp(0, 1, kDy));
    EXPECT_GT(lift, 0.0);
    for (Id node = 1; node <= 5; ++node) {
      for (std::size_t dof : {std::size_t{1}, std::size_t{5}}) {
        EXPECT_NEAR(value(r.node_disp(0, node, dof)), value(linear.node_disp(0, node, dof)),
                    1e-9 * lift)
            << "node " << node << " dof " << dof;
      }
    }
    EXPECT_NEAR(value(r.reaction(0, 1, kDy)), 0.0, 1e-9 * p);
    expect_near_rel(value(r.reaction(0, 3, kDy)) + value(r.reaction(0, 5, kDy)), p, p);
  }
}

// A long foundation beam on a pier every 50 m and 1,176 springs between them, each loaded beyond
// its cap: nearly every spring yields at once. The answer comes in a few passes (one
// refactorisation each on the beam's own pattern), every spring on its law and the reactions
// balancing the loads.
TEST(PlasticSoil, ALongBeamWhoseSpringsAllYieldConvergesInAFewPasses) {
  constexpr int kBars = 1200;
  constexpr int kPierEvery = 50;
  const double k = 2.0e5;
  const double load = 1000.0;
  const double cap = 800.0;
  Model m = asmtest::plane_beam(kBars, 1.0, 2.1e11, 1.0e-4);
  m.supports.push_back(
      Support{1, {true, false, false, false, false, false}, RigidSupport{}, std::nullopt});
  LoadCase lc{{}, std::nullopt, 1};
  std::vector<SoilSpring> springs;
  for (Id node = 1; node <= kBars + 1; ++node) {
    if ((node - 1) % kPierEvery == 0) {
      m.supports.push_back(Support{node, {false, true, false, false, false, false},
                                   RigidSupport{}, std::nullopt});
      continue;
    }
    Opt6 ky{};
    ky[kDy] = k;
    m.supports.push_back(Support{node, {}, ElasticDiagSupport{ky}, std::nullopt});
    springs.push_back(SoilSpring{node, kDy, 0.0, cap});
    lc.loads.emplace_back(NodalForce{node, 0.0, -load, 0.0, 0.0, 0.0, 0.0});
  }
  m.load_cases = {lc};
  constexpr std::size_t kPasses = 6;
  const StaticResults r =
      must(solve_static_plastic_soil_capped(asmtest::resolved(m), springs, kPasses));
  double sum = 0.0;
  std::size_t at_cap = 0;
  for (const SoilSpring& s : springs) {
    const double u = value(r.node_disp(0, s.node, kDy));
    const double reaction = value(r.reaction(0, s.node, kDy));
    EXPECT_NEAR(reaction, std::clamp(-k * u, 0.0, cap), 1e-9 * load) << "node " << s.node;
    at_cap += reaction >= cap * (1.0 - 1e-12) ? 1 : 0;
  }
  for (Id node = 1; node <= kBars + 1; ++node) sum += value(r.reaction(0, node, kDy));
  EXPECT_GT(at_cap, 600u);
  expect_near_rel(sum, static_cast<double>(springs.size()) * load, kBars * load);
}

// A beam pinned at node 1 on no-tension springs, each capped below its node's load: about the
// pin the loads' moment exceeds the caps', so that no equilibrium exists. Whether the tangent
// with every spring held factors exactly or only with a stiffness kept at the held springs
// (which of the two depends on the beam's length through rounding), the refusal comes in the
// first passes at every length, with the springs that move named.
TEST(PlasticSoil, ALoadBeyondTheCapsIsRefusedAtOnceAtEveryLength) {
  constexpr std::size_t kPasses = 4;
  for (const auto& [bars, cap] : {std::pair{4, 0.5}, std::pair{199, 0.5}, std::pair{499, 0.5},
                                  std::pair{1999, 0.5}, std::pair{2999, 0.5},
                                  std::pair{4999, 100.0}}) {
    Model m = asmtest::plane_beam(bars, 5.0, 2.1e11, 1.0e-4);
    m.supports.push_back(
        Support{1, {true, true, false, false, false, false}, RigidSupport{}, std::nullopt});
    LoadCase lc{{}, std::nullopt, 1};
    std::vector<SoilSpring> springs;
    for (Id node = 2; node <= bars + 1; ++node) {
      Opt6 ky{};
      ky[kDy] = 2.0e5;
      m.supports.push_back(Support{node, {}, ElasticDiagSupport{ky}, std::nullopt});
      springs.push_back(SoilSpring{node, kDy, 0.0, cap});
      lc.loads.emplace_back(NodalForce{node, 0.0, -1.0e3, 0.0, 0.0, 0.0, 0.0});
    }
    m.load_cases = {lc};
    const std::string text =
        error_text(solve_static_plastic_soil_capped(asmtest::resolved(m), springs, kPasses));
    EXPECT_TRUE(text.starts_with(
        "load case 1: the capped soil springs cannot carry the load: with the springs at node 2 "
        "dy, node 3 dy, node 4 dy, node 5 dy"))
        << bars << " bars: " << text;
    EXPECT_TRUE(text.ends_with(
        "at their caps the structure is a mechanism that the load drives past them (no "
        "equilibrium exists; raise the caps or restrain the structure otherwise)"))
        << bars << " bars: " << text;
  }
}
