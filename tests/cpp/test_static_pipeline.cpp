// Linear static analysis of whole models against closed forms of beam theory, the residual gate,
// the failure order of the pipeline, and determinism over thread counts.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/model_check.hpp"
#include "analysis/static/force_rounding.hpp"
#include "analysis/static/recovery.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "common/accuracy_notes.hpp"
#include "elements/frame.hpp"
#include "elements/geometric.hpp"
#include "fixtures.hpp"
#include "model/bar.hpp"
#include "model/cable_element.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/support.hpp"

namespace {

namespace wm = welv_model;
namespace wa = welv_analysis;

using Six = std::array<double, 6>;
using Blocked = std::array<bool, 6>;

constexpr double kTol = 1e-9;  // relative to the scale of the compared quantity
constexpr Blocked kFixed{true, true, true, true, true, true};
constexpr Blocked kPinned{true, true, true, true, false, false};  // translations and torsion
constexpr Blocked kRoller{false, true, true, false, false, false};
const double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr double kE = 200e9;
constexpr double kNu = 0.3;
constexpr double kG = kE / (2.0 * (1.0 + kNu));

using asmtest::props;  // (sx, ix, iy, iz)
using asmtest::support;

const wm::Props kProps = props(0.02, 2e-4, 3e-4, 1e-4);

wm::Material material() {
  wm::Material m;
  m.id = 1;
  m.e = kE;
  m.nu = kNu;
  return m;
}

// A straight line of n equal bars from p0 to p1: nodes 1..n+1, bars 1..n, section 1, material 1.
wm::Model line(wm::Vec3 p0, wm::Vec3 p1, int n,
               wm::SectionKind section = wm::ConstantSection{kProps}, double beta = 0.0) {
  wm::Model m;
  for (int i = 0; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    m.nodes.push_back({i + 1, {p0.x + t * (p1.x - p0.x), p0.y + t * (p1.y - p0.y),
                               p0.z + t * (p1.z - p0.z)}});
  }
  for (int i = 0; i < n; ++i) {
    wm::Bar b;
    b.id = i + 1;
    b.n1 = i + 1;
    b.n2 = i + 2;
    b.section = 1;
    b.material = 1;
    b.beta = beta;
    m.bars.push_back(b);
  }
  m.sections.push_back({1, std::nullopt, std::move(section)});
  m.materials.push_back(material());
  return m;
}

wm::Model beam_x(double length, int n) { return line({0, 0, 0}, {length, 0, 0}, n); }

void add_case(wm::Model& m, std::vector<wm::Load> loads, wm::Id id = 1) {
  m.load_cases.push_back({std::move(loads), std::nullopt, id});
}

wm::NodalForce nodal(wm::Id node, Six f) {
  return {node, f[0], f[1], f[2], f[3], f[4], f[5]};
}

wa::StaticResults solve_ok(const wm::Model& m) {
  auto r = wa::solve_static(asmtest::resolved(m));
  if (!r) throw std::runtime_error(wa::to_string(r.error()));
  return std::move(*r);
}

// Validation, then the solve: the model's defect or the solve's refusal.
std::string solve_error_text(const wm::Model& m) {
  auto r = wa::on_model(m, wa::no_checks,
                        [](const wm::ValidatedModel& v) { return wa::solve_static(v); });
  return r ? std::string("(solved)") : wa::to_string(r.error());
}

Six at_node(const std::vector<double>& v, wm::Id node) {
  Six out{};
  for (std::size_t c = 0; c < 6; ++c) out[c] = v[static_cast<std::size_t>(node - 1) * 6 + c];
  return out;
}

void expect_six(const Six& actual, const Six& expected, double scale, const std::string& what) {
  for (std::size_t c = 0; c < 6; ++c) {
    EXPECT_NEAR(actual[c], expected[c], kTol * scale) << what << " component " << c;
  }
}

double max_abs(const Six& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

// Local frame rows applied to the force and moment triads of a six-vector, and back.
Six to_local(const welv_elements::Frame& r, const Six& g) {
  const Eigen::Vector3d f = r * Eigen::Vector3d(g[0], g[1], g[2]);
  const Eigen::Vector3d m = r * Eigen::Vector3d(g[3], g[4], g[5]);
  return {f[0], f[1], f[2], m[0], m[1], m[2]};
}
Six to_global(const welv_elements::Frame& r, const Six& l) {
  return to_local(r.transpose(), l);
}

// Position along an n-bar beam of length L: the bar holding abscissa x and the relative
// abscissa on it.
struct OnBeam {
  std::size_t bar;
  double xi;
};
OnBeam locate(double x, double length, int n) {
  const double le = length / n;
  const auto k =
      std::min<std::size_t>(static_cast<std::size_t>(x / le), static_cast<std::size_t>(n - 1));
  return {k, (x - static_cast<double>(k) * le) / le};
}

// ---------------------------------------------------------------------------------------------
// Cantilevers

struct TipLoad {
  const char* name;
  Six f;  // local N, Ty, Tz, Mx, My, Mz applied at the free end
};

TEST(StaticPipeline, CantileverTipLoadsMatchBeamTheoryInAnyOrientation) {
  const double l = 4.0;
  const double ea = kE * kProps.sx, eiy = kE * kProps.iy, eiz = kE * kProps.iz,
               gj = kG * kProps.ix;
  const TipLoad loads[] = {
      {"axial", {1e4, 0, 0, 0, 0, 0}},      {"shear y", {0, 1e4, 0, 0, 0, 0}},
      {"shear z", {0, 0, 1e4, 0, 0, 0}},    {"torque", {0, 0, 0, 2e4, 0, 0}},
      {"moment y", {0, 0, 0, 0, 2e4, 0}},   {"moment z", {0, 0, 0, 0, 0, 2e4}},
      {"combined", {1e4, -2e4, 3e4, 5e3, -7e3, 9e3}},
  };
  struct Orientation {
    const char* name;
    wm::Vec3 tip;
    double beta;
  };
  const Orientation orientations[] = {{"along X", {l, 0, 0}, 0.0},
                                      {"skew", {l / 3, 2 * l / 3, 2 * l / 3}, 0.3}};

  for (const Orientation& o : orientations) {
    const auto frame = welv_elements::local_frame({0, 0, 0}, o.tip, o.beta)->frame;
    for (const TipLoad& t : loads) {
      const std::string what = std::string(o.name) + " / " + t.name;
      wm::Model m = line({0, 0, 0}, o.tip, 1, wm::ConstantSection{kProps}, o.beta);
      support(m, 1, kFixed);
      add_case(m, {nodal(2, to_global(frame, t.f))});
      const wa::StaticResults r = solve_ok(m);
      const wa::CaseResult& c = r.cases.at(0);

      const auto [fx, fy, fz, mx, my, mz] = t.f;
      // Deflected shape of the cantilever at distance x from the clamp, local axes.
      auto shape = [&](double x) -> Six {
        return {fx * x / ea,
                fy * x * x * (3 * l - x) / (6 * eiz) + mz * x * x / (2 * eiz),
                fz * x * x * (3 * l - x) / (6 * eiy) - my * x * x / (2 * eiy),
                mx * x / gj,
                -fz * (2 * l * x - x * x) / (2 * eiy) + my * x / eiy,
                fy * (2 * l * x - x * x) / (2 * eiz) + mz * x / eiz};
      };
      const Six tip = shape(l);
      const double u_scale = max_abs(tip);
      expect_six(to_local(frame, at_node(c.u_full, 2)), tip, u_scale, what + " tip");
      expect_six(c.bar_forces[0].local_disp_at(0.5), shape(l / 2), u_scale, what + " mid-span");

      const double f_scale = std::max(max_abs(t.f), l * max_abs({fx, fy, fz, 0, 0, 0}));
      const Six reaction{-fx, -fy, -fz, -mx, -(my - l * fz), -(mz + l * fy)};
      expect_six(to_local(frame, at_node(c.reactions, 1)), reaction, f_scale, what + " clamp");
      expect_six(at_node(c.reactions, 2), {}, f_scale, what + " free end");
      for (double xi : {0.0, 0.3, 1.0}) {
        const double d = l * (1 - xi);
        expect_six(c.bar_forces[0].forces_at(xi), {fx, fy, fz, mx, my - d * fz, mz + d * fy},
                   f_scale, what + " forces at " + std::to_string(xi));
      }
    }
  }
}

TEST(StaticPipeline, TimoshenkoCantileverAddsShearDeflection) {
  const double l = 3.0, p = 5e4;
  wm::Props pr = kProps;
  pr.sy = 0.008;
  pr.sz = 0.012;
  wm::Model m = line({0, 0, 0}, {l, 0, 0}, 1, wm::ConstantSection{pr});
  support(m, 1, kFixed);
  add_case(m, {nodal(2, {0, p, -p, 0, 0, 0})});
  const wa::CaseResult c = solve_ok(m).cases.at(0);

  const double eiy = kE * pr.iy, eiz = kE * pr.iz;
  const double gsy = kG * *pr.sy, gsz = kG * *pr.sz;
  auto w = [&](double x, double ei, double gs) {
    return p * x * x * (3 * l - x) / (6 * ei) + p * x / gs;
  };
  const double scale = w(l, eiy, gsz);
  const Six tip = at_node(c.u_full, 2);
  EXPECT_NEAR(tip[1], w(l, eiz, gsy), kTol * scale);
  EXPECT_NEAR(tip[2], -w(l, eiy, gsz), kTol * scale);
  // The section rotation at the tip takes no shear part.
  EXPECT_NEAR(tip[5], p * l * l / (2 * eiz), kTol * p * l * l / (2 * eiy));
  EXPECT_NEAR(tip[4], p * l * l / (2 * eiy), kTol * p * l * l / (2 * eiy));
  const Six mid = c.bar_forces[0].local_disp_at(0.5);
  EXPECT_NEAR(mid[1], w(l / 2, eiz, gsy), kTol * scale);
  EXPECT_NEAR(mid[2], -w(l / 2, eiy, gsz), kTol * scale);
}

// ---------------------------------------------------------------------------------------------
// Beams under span loads

struct UniformBeam {
  const char* name;
  bool fixed_ends;
  int bars;
  int axis;  // 1: load along -Y (bending about z), 2: along -Z (bending about y)
};

TEST(StaticPipeline, UniformlyLoadedBeamsMatchClosedForms) {
  const double l = 12.0, q = 2e4;
  const UniformBeam rows[] = {
      {"simply supported, 1 bar, z", false, 1, 2}, {"simply supported, 2 bars, z", false, 2, 2},
      {"simply supported, 3 bars, y", false, 3, 1}, {"fixed-fixed, 2 bars, z", true, 2, 2},
      {"fixed-fixed, 3 bars, y", true, 3, 1},
  };
  for (const UniformBeam& row : rows) {
    wm::Model m = beam_x(l, row.bars);
    support(m, 1, row.fixed_ends ? kFixed : kPinned);
    support(m, row.bars + 1, row.fixed_ends ? kFixed : kRoller);
    std::vector<wm::Load> loads;
    for (int b = 1; b <= row.bars; ++b) {
      wm::BarUniform u;
      u.bar = b;
      (row.axis == 1 ? u.wy : u.wz) = -q;
      loads.push_back(u);
    }
    add_case(m, loads);
    const wa::CaseResult c = solve_ok(m).cases.at(0);

    const double ei = kE * (row.axis == 1 ? kProps.iz : kProps.iy);
    // Sagging moment and downward deflection of the span.
    auto moment = [&](double x) {
      return row.fixed_ends ? q * (6 * l * x - l * l - 6 * x * x) / 12 : q * x * (l - x) / 2;
    };
    auto deflection = [&](double x) {
      return row.fixed_ends ? q * x * x * (l - x) * (l - x) / (24 * ei)
                            : q * x * (l * l * l - 2 * l * x * x + x * x * x) / (24 * ei);
    };
    const double m_scale = q * l * l / 8, u_scale = 5 * q * l * l * l * l / (384 * ei);
    for (double x : {0.25 * l, 0.5 * l, 0.8 * l}) {
      const OnBeam at = locate(x, l, row.bars);
      const wa::BarForces& bf = c.bar_forces[at.bar];
      const std::string what = std::string(row.name) + " at x=" + std::to_string(x);
      // Sagging is negative about local y and positive about local z.
      const double expected_m = row.axis == 1 ? moment(x) : -moment(x);
      EXPECT_NEAR(bf.force_at(row.axis == 1 ? 5 : 4, at.xi), expected_m, kTol * m_scale) << what;
      EXPECT_NEAR(bf.local_disp_at(at.xi)[row.axis], -deflection(x), kTol * u_scale) << what;
    }
    const double end_m = row.fixed_ends ? q * l * l / 12 : 0.0;
    Six r1{}, r2{};
    r1[row.axis] = r2[row.axis] = q * l / 2;
    r1[row.axis == 1 ? 5 : 4] = row.axis == 1 ? end_m : -end_m;
    r2[row.axis == 1 ? 5 : 4] = row.axis == 1 ? -end_m : end_m;
    expect_six(at_node(c.reactions, 1), r1, q * l * l, std::string(row.name) + " left reaction");
    expect_six(at_node(c.reactions, row.bars + 1), r2, q * l * l,
               std::string(row.name) + " right reaction");
  }
}

struct SpanLoadForm {
  const char* name;
  wm::Load load;
  double (*moment)(double xi);      // sagging moment / (q L^2)
  double (*deflection)(double xi);  // downward deflection / (q L^4 / EI)
  double left, right;               // reactions / (q L)
};

TEST(StaticPipeline, SpanLoadShapesGiveExactInternalForcesAndDeflections) {
  const double l = 8.0, q = 3e4;
  const double rho = 7850.0, g = 9.81;
  const double q_weight = rho * kProps.sx * g;
  const SpanLoadForm forms[] = {
      {"uniform", wm::BarUniform{wm::LoadFrame::Global, 1, 0, 0, -q},
       [](double x) { return x * (1 - x) / 2; },
       [](double x) { return x * (1 - 2 * x * x + x * x * x) / 24; }, 0.5, 0.5},
      {"triangular", wm::BarLinear{wm::LoadFrame::Global, 1, {0, 0, 0}, {0, 0, -q}},
       [](double x) { return (x - x * x * x) / 6; },
       [](double x) { return (7 * x - 10 * x * x * x + 3 * std::pow(x, 5)) / 360; }, 1.0 / 6,
       1.0 / 3},
      {"parabolic", wm::BarParabolic{wm::LoadFrame::Global, 1, {0, 0, 0}, {0, 0, -q}, {0, 0, 0}},
       [](double x) { return (x - 2 * x * x * x + x * x * x * x) / 3; },
       [](double x) {
         return (x / 10 - x * x * x / 6 + std::pow(x, 5) / 10 - std::pow(x, 6) / 30) / 3;
       },
       1.0 / 3, 1.0 / 3},
      {"local frame", wm::BarUniform{wm::LoadFrame::Local, 1, 0, 0, -q},
       [](double x) { return x * (1 - x) / 2; },
       [](double x) { return x * (1 - 2 * x * x + x * x * x) / 24; }, 0.5, 0.5},
  };
  const double ei = kE * kProps.iy;
  auto check = [&](const std::string& name, const wm::Model& m, double load,
                   const SpanLoadForm& f) {
    const wa::CaseResult c = solve_ok(m).cases.at(0);
    const wa::BarForces& bf = c.bar_forces[0];
    for (double xi : {0.2, 0.5, 0.85}) {
      EXPECT_NEAR(bf.force_at(4, xi), -load * l * l * f.moment(xi), kTol * load * l * l)
          << name << " My at " << xi;
      EXPECT_NEAR(bf.local_disp_at(xi)[2], -load * std::pow(l, 4) / ei * f.deflection(xi),
                  kTol * load * std::pow(l, 4) / ei / 50)
          << name << " dz at " << xi;
    }
    EXPECT_NEAR(at_node(c.reactions, 1)[2], f.left * load * l, kTol * load * l) << name;
    EXPECT_NEAR(at_node(c.reactions, 2)[2], f.right * load * l, kTol * load * l) << name;
  };
  for (const SpanLoadForm& f : forms) {
    wm::Model m = beam_x(l, 1);
    support(m, 1, kPinned);
    support(m, 2, kRoller);
    add_case(m, {f.load});
    check(f.name, m, q, f);
  }
  // Self weight is a uniform load rho A g.
  wm::Model m = beam_x(l, 1);
  m.materials[0].rho = rho;
  support(m, 1, kPinned);
  support(m, 2, kRoller);
  add_case(m, {wm::SelfWeight{0, 0, -g}});
  check("self weight", m, q_weight, forms[0]);
}

struct PointLoadRow {
  double at;
  int axis;  // 1: along -Y, 2: along -Z
  bool shear;
};

TEST(StaticPipeline, ConcentratedSpanLoadGivesExactForcesAndDeflections) {
  const double l = 6.0, p = 5e4;
  const PointLoadRow rows[] = {
      {0.5, 2, false}, {0.3, 2, false}, {0.7, 1, false}, {0.5, 2, true}, {0.5, 1, true},
  };
  for (const PointLoadRow& row : rows) {
    wm::Props pr = kProps;
    if (row.shear) {
      pr.sy = 0.008;
      pr.sz = 0.012;
    }
    wm::Model m = line({0, 0, 0}, {l, 0, 0}, 1, wm::ConstantSection{pr});
    support(m, 1, kPinned);
    support(m, 2, kRoller);
    wm::BarConcentrated pl;
    pl.bar = 1;
    pl.at = row.at;
    (row.axis == 1 ? pl.fy : pl.fz) = -p;
    add_case(m, {pl});
    const wa::CaseResult c = solve_ok(m).cases.at(0);
    const wa::BarForces& bf = c.bar_forces[0];

    const double ei = kE * (row.axis == 1 ? pr.iz : pr.iy);
    const double gs = row.shear ? kG * *(row.axis == 1 ? pr.sy : pr.sz) : 0.0;
    const double a = row.at * l, b = l - a;
    auto moment = [&](double x) { return x <= a ? p * b * x / l : p * a * (l - x) / l; };
    auto deflection = [&](double x) {
      const double bend = x <= a ? p * b * x * (l * l - b * b - x * x) / (6 * ei * l)
                                 : p * a * (l - x) * (l * l - a * a - (l - x) * (l - x)) /
                                       (6 * ei * l);
      const double shear = gs == 0.0 ? 0.0 : (x <= a ? p * b * x : p * a * (l - x)) / (l * gs);
      return bend + shear;
    };
    const double m_scale = p * l / 4, u_scale = p * l * l * l / (48 * ei);
    const std::string what = "P at " + std::to_string(row.at) + " axis " +
                             std::to_string(row.axis) + (row.shear ? " with shear" : "");
    for (double xi : {0.1, 0.45, row.at, 0.62, 0.9}) {
      const double x = xi * l;
      const double expected_m = row.axis == 1 ? moment(x) : -moment(x);
      EXPECT_NEAR(bf.force_at(row.axis == 1 ? 5 : 4, xi), expected_m, kTol * m_scale)
          << what << " moment at " << xi;
      EXPECT_NEAR(bf.local_disp_at(xi)[row.axis], -deflection(x), kTol * u_scale)
          << what << " deflection at " << xi;
      if (xi != row.at) {
        // Shear from the far side: the far reaction, plus the load when it lies beyond the cut.
        const double expected_t = p * a / l - (xi < row.at ? p : 0.0);
        EXPECT_NEAR(bf.force_at(row.axis, xi), expected_t, kTol * p) << what << " shear at " << xi;
      }
    }
    EXPECT_NEAR(at_node(c.reactions, 1)[row.axis], p * b / l, kTol * p) << what;
    EXPECT_NEAR(at_node(c.reactions, 2)[row.axis], p * a / l, kTol * p) << what;
  }
  // The decided example: P at mid-span of a simply supported bar.
  wm::Model m = beam_x(l, 1);
  support(m, 1, kPinned);
  support(m, 2, kRoller);
  add_case(m, {wm::BarConcentrated{wm::LoadFrame::Global, 1, 0.5, 0, 0, -p}});
  const wa::BarForces bf = solve_ok(m).cases.at(0).bar_forces.at(0);
  ASSERT_EQ(bf.point_loads.size(), 1u);
  EXPECT_NEAR(std::abs(bf.force_at(4, 0.5)), p * l / 4, kTol * p * l);
  EXPECT_NEAR(std::abs(bf.local_disp_at(0.5)[2]), p * l * l * l / (48 * kE * kProps.iy),
              kTol * p * l * l * l / (48 * kE * kProps.iy));
}

// ---------------------------------------------------------------------------------------------
// Supports, imposed deformations and foundations

TEST(StaticPipeline, ProppedCantileverWithSettlement) {
  const double l = 5.0, delta = 0.01;
  const double ei = kE * kProps.iy;
  wm::Model m = beam_x(l, 1);
  support(m, 1, kFixed);
  support(m, 2, {false, false, true, false, false, false});
  wm::Opt6 settle{};
  settle[2] = -delta;
  add_case(m, {wm::SupportDisp{2, settle}});
  const wa::CaseResult c = solve_ok(m).cases.at(0);

  const double r = 3 * ei * delta / (l * l * l);
  EXPECT_NEAR(at_node(c.u_full, 2)[2], -delta, kTol * delta);
  EXPECT_NEAR(at_node(c.u_full, 2)[4], 3 * delta / (2 * l), kTol * delta / l);
  expect_six(at_node(c.reactions, 1), {0, 0, r, 0, -r * l, 0}, r * l, "clamp");
  expect_six(at_node(c.reactions, 2), {0, 0, -r, 0, 0, 0}, r * l, "prop");
  for (double xi : {0.0, 0.4, 1.0}) {
    EXPECT_NEAR(c.bar_forces[0].force_at(4, xi), r * l * (1 - xi), kTol * r * l) << xi;
  }
  // Mid-span deflection of the settled shape w = -delta x^2 (3L - x) / (2 L^3).
  EXPECT_NEAR(c.bar_forces[0].local_disp_at(0.5)[2], -delta * 0.25 * 2.5 / 2, kTol * delta);
}

TEST(StaticPipeline, RepeatedSettlementOfOneDofUsesTheLastValueEverywhere) {
  // A full spring support couples the settled dz of node 2 with its free rotation ry: the spring
  // fold of the settlement must use the same value as the displacements and the bars.
  const double l = 5.0, k_diag = 2e7, k_couple = 5e6, delta = 0.01;
  auto model = [&](std::vector<double> settlements) {
    wm::Model m = beam_x(l, 1);
    support(m, 1, kFixed);
    wm::ElasticFullSupport spring;
    // Lower triangle packed column by column: (0,0) (1,0) ... (5,0) (1,1) ... (5,5).
    std::size_t t = 0;
    for (std::size_t col = 0; col < 6; ++col) {
      for (std::size_t row = col; row < 6; ++row, ++t) {
        if (row == col) spring.k[t] = k_diag;
        if (row == 4 && col == 2) spring.k[t] = k_couple;  // dz - ry coupling
      }
    }
    support(m, 2, {false, false, true, false, false, false}, spring);
    std::vector<wm::Load> loads;
    for (double s : settlements) {
      wm::Opt6 v{};
      v[2] = s;
      loads.push_back(wm::SupportDisp{2, v});
    }
    add_case(m, loads);
    return m;
  };
  const wa::CaseResult twice = solve_ok(model({-0.05, -delta})).cases.at(0);
  const wa::CaseResult last = solve_ok(model({-delta})).cases.at(0);
  const wa::CaseResult first = solve_ok(model({-0.05})).cases.at(0);
  EXPECT_EQ(twice.u_full, last.u_full);
  EXPECT_EQ(twice.reactions, last.reactions);
  EXPECT_EQ(twice.bar_forces, last.bar_forces);
  EXPECT_NE(twice.u_full, first.u_full);
  // The free rotation balances the bar and the spring, both coupled to the settlement.
  const double ei = kE * kProps.iy;
  const double ry = delta * (6 * ei / (l * l) + k_couple) / (4 * ei / l + k_diag);
  EXPECT_NEAR(at_node(last.u_full, 2)[4], ry, kTol * ry);
}

TEST(StaticPipeline, ThermalLoadOnFixedFixedBar) {
  const double l = 6.0, alpha = 1.2e-5, dt = 30.0, gy = 5.0, gz = 10.0;
  wm::Model m = beam_x(l, 2);
  m.materials[0].alpha_temp = alpha;
  support(m, 1, kFixed);
  support(m, 3, kFixed);
  add_case(m, {wm::Thermal{1, dt, gy, gz}, wm::Thermal{2, dt, gy, gz}});
  const wa::CaseResult c = solve_ok(m).cases.at(0);

  const double n = kE * kProps.sx * alpha * dt;
  const double my = kE * kProps.iy * alpha * gz, mz = kE * kProps.iz * alpha * gy;
  expect_six(at_node(c.u_full, 2), {}, n * l / (kE * kProps.sx), "middle node");
  for (const wa::BarForces& bf : c.bar_forces) {
    for (double xi : {0.0, 0.5, 1.0}) {
      // Restrained heating: compression, and restraint moments against the free curvature.
      expect_six(bf.forces_at(xi), {-n, 0, 0, 0, -my, mz}, n, "bar forces");
    }
  }
  expect_six(at_node(c.reactions, 1), {n, 0, 0, 0, my, -mz}, n, "left clamp");
  expect_six(at_node(c.reactions, 3), {-n, 0, 0, 0, -my, mz}, n, "right clamp");
}

TEST(StaticPipeline, ElasticSupportSharesTheLoadWithTheCantilever) {
  const double l = 4.0, p = 4e4, k = 5e6;
  const double kb = 3 * kE * kProps.iy / (l * l * l);
  wm::Model m = beam_x(l, 1);
  support(m, 1, kFixed);
  wm::ElasticDiagSupport spring;
  spring.k[2] = k;
  support(m, 2, {}, spring);
  add_case(m, {nodal(2, {0, 0, -p, 0, 0, 0})});
  const wa::CaseResult c = solve_ok(m).cases.at(0);

  const double w = -p / (k + kb);
  EXPECT_NEAR(at_node(c.u_full, 2)[2], w, kTol * std::abs(w));
  EXPECT_NEAR(at_node(c.reactions, 2)[2], -k * w, kTol * p);
  EXPECT_NEAR(at_node(c.reactions, 1)[2], p + k * w, kTol * p);
  EXPECT_NEAR(at_node(c.reactions, 1)[4], -(p + k * w) * l, kTol * p * l);
}

TEST(StaticPipeline, RotatedSupportFrameGivesGlobalResults) {
  // An inclined roller at the tip of a cantilever blocks the direction n = (cos a, sin a, 0):
  // the tip moves along t = (-sin a, cos a, 0) only.
  const double l = 4.0, a = std::numbers::pi / 6, fx = 2e5, fy = -3e4;
  wm::Model m = beam_x(l, 1);
  support(m, 1, kFixed);
  support(m, 2, {true, false, false, false, false, false}, wm::RigidSupport{}, a);
  add_case(m, {nodal(2, {fx, fy, 0, 0, 0, 0})});
  const wa::CaseResult c = solve_ok(m).cases.at(0);

  const double kx = kE * kProps.sx / l, ky = 3 * kE * kProps.iz / (l * l * l);
  const double tx = -std::sin(a), ty = std::cos(a);
  const double s = (tx * fx + ty * fy) / (kx * tx * tx + ky * ty * ty);
  const double ux = s * tx, uy = s * ty;
  const Six tip = at_node(c.u_full, 2);
  const double u_scale = std::abs(s);
  EXPECT_NEAR(tip[0], ux, kTol * u_scale);
  EXPECT_NEAR(tip[1], uy, kTol * u_scale);
  EXPECT_NEAR(tip[5], 3 * uy / (2 * l), kTol * u_scale / l);
  // The roller's reaction is the bar force minus the load, along n; the clamp takes the rest.
  const double rx = kx * ux - fx, ry = ky * uy - fy;
  const Six r2 = at_node(c.reactions, 2);
  EXPECT_NEAR(r2[0], rx, kTol * fx);
  EXPECT_NEAR(r2[1], ry, kTol * fx);
  EXPECT_NEAR(r2[0] * tx + r2[1] * ty, 0.0, kTol * fx);
  const Six r1 = at_node(c.reactions, 1);
  EXPECT_NEAR(r1[0], -(fx + rx), kTol * fx);
  EXPECT_NEAR(r1[1], -(fy + ry), kTol * fx);
  EXPECT_NEAR(r1[5], -l * (fy + ry), kTol * fx * l);

  // One node's displacements, as the influence sweep reads them, are those of the full vector.
  auto validated = wm::validate(m);
  ASSERT_TRUE(validated);
  const auto p = wa::StaticPipeline::build_prevalidated(std::move(*validated));
  ASSERT_TRUE(p);
  const auto solved = p->solve_case(m.load_cases[0]);
  ASSERT_TRUE(solved);
  const std::span<const double> column(solved->u_free.data(), p->structure.dofs.n_free);
  for (std::size_t pos = 0; pos < 2; ++pos) {
    EXPECT_EQ(wa::node_displacements(p->structure.dofs, p->structure.rotations, column,
                                     solved->loads.prescribed, pos),
              at_node(solved->u_full, static_cast<wm::Id>(pos) + 1));
  }
}

TEST(StaticPipeline, BarOnWinklerSoilWithoutSupportsSettlesUniformly) {
  const double q = 4e4, px = 1e4, kfx = 1e6, kfy = 2e7;
  wm::Model m = beam_x(8.0, 4);
  m.option = wm::AnalysisOption::Plane;
  std::vector<wm::Load> loads;
  for (wm::Bar& b : m.bars) {
    b.soil = wm::SoilProps{kfx, kfy, 0, 0};
    loads.push_back(wm::BarUniform{wm::LoadFrame::Global, b.id, px, -q, 0});
  }
  add_case(m, loads);
  const wa::CaseResult c = solve_ok(m).cases.at(0);

  double sum_x = 0.0, sum_y = 0.0;
  for (wm::Id node = 1; node <= 5; ++node) {
    const Six u = at_node(c.u_full, node);
    EXPECT_NEAR(u[0], px / kfx, kTol * px / kfx) << node;
    EXPECT_NEAR(u[1], -q / kfy, kTol * q / kfy) << node;
    EXPECT_NEAR(u[5], 0.0, kTol * q / kfy) << node;
    sum_x += at_node(c.reactions, node)[0];
    sum_y += at_node(c.reactions, node)[1];
  }
  // The soil carries the whole load: its reactions appear at the bars' nodes.
  EXPECT_NEAR(sum_x, -px * 8.0, kTol * q * 8.0);
  EXPECT_NEAR(sum_y, q * 8.0, kTol * q * 8.0);
}

TEST(StaticPipeline, TaperedCantileverMatchesIntegratedFlexibility) {
  // Height halving towards the tip along z: iy follows the cube of the height, sx is linear.
  const double l = 5.0, fx = 1e5, fz = -2e4;
  const double i0 = 8e-4, i1 = 1e-4, a0 = 0.04, a1 = 0.02;
  wm::VarLinSection s;
  s.or_ = props(a0, 3e-4, i0, 2e-4);
  s.ex = props(a1, 2e-4, i1, 1e-4);
  s.axis = 'z';
  wm::Model m = line({0, 0, 0}, {l, 0, 0}, 1, s);
  support(m, 1, kFixed);
  add_case(m, {nodal(2, {fx, 0, fz, 0, 0, 0})});
  const wa::CaseResult c = solve_ok(m).cases.at(0);

  // I(xi) = i0 (1 + g xi)^3 with A = 1 + g: closed-form integrals of the unit-load method.
  const double g = std::cbrt(i1) / std::cbrt(i0) - 1.0;
  const double aa = 1.0 + g;
  const double j_disp = (1.5 + std::log(aa) + aa * aa / 2 - 2 * aa) / (g * g * g);
  const double j_rot = 1.0 / (2 * aa);
  const double w = fz * l * l * l / (kE * i0) * j_disp;
  const double ry = -fz * l * l / (kE * i0) * j_rot;
  const double u = fx * l * std::log(a1 / a0) / (kE * (a1 - a0));
  const Six tip = at_node(c.u_full, 2);
  EXPECT_NEAR(tip[0], u, kTol * std::abs(u));
  EXPECT_NEAR(tip[2], w, kTol * std::abs(w));
  EXPECT_NEAR(tip[4], ry, kTol * std::abs(ry));
  expect_six(at_node(c.reactions, 1), {-fx, 0, -fz, 0, l * fz, 0}, std::abs(fz) * l, "clamp");
  for (double xi : {0.0, 0.5}) {
    EXPECT_NEAR(c.bar_forces[0].force_at(4, xi), -l * (1 - xi) * fz, kTol * std::abs(fz) * l);
  }
}

TEST(StaticPipeline, RigidEndOffsetsCarryTheLoadThroughTheLinks) {
  // The bar axis runs a distance e above both nodes: an axial tip force at the node bends it.
  const double l = 4.0, e = 0.5, fx = 1e5;
  wm::Model m = beam_x(l, 1);
  m.bars[0].ecc_or = wm::Vec3{0, 0, e};
  m.bars[0].ecc_ex = wm::Vec3{0, 0, e};
  support(m, 1, kFixed);
  add_case(m, {nodal(2, {fx, 0, 0, 0, 0, 0})});
  const wa::CaseResult c = solve_ok(m).cases.at(0);

  const double ea = kE * kProps.sx, ei = kE * kProps.iy;
  const double my = -e * fx;  // the link turns the node force into an end moment
  const double ry = my * l / ei;
  const Six tip = at_node(c.u_full, 2);
  EXPECT_NEAR(tip[4], ry, kTol * std::abs(ry));
  EXPECT_NEAR(tip[0], fx * l / ea - ry * e, kTol * std::abs(ry * e));
  EXPECT_NEAR(tip[2], -my * l * l / (2 * ei), kTol * std::abs(ry * l));
  const wa::BarForces& bf = c.bar_forces[0];
  for (double xi : {0.0, 0.5, 1.0}) {
    expect_six(bf.forces_at(xi), {fx, 0, 0, 0, my, 0}, fx, "offset bar");
  }
  // Bar end displacements are those of the offset ends.
  EXPECT_NEAR(bf.d_local[6], fx * l / ea, kTol * std::abs(ry * e));
  expect_six(at_node(c.reactions, 1), {-fx, 0, 0, 0, 0, 0}, fx * e, "clamp");
}

// ---------------------------------------------------------------------------------------------
// Residual gate

// A bar whose only free DOF is the axial displacement of node 2, with stiffness exactly 1.
wa::StaticPipeline unit_spring_pipeline(wm::Model& m) {
  m = line({0, 0, 0}, {1, 0, 0}, 1, wm::ConstantSection{props(1, 1, 1, 1)});
  m.materials[0].e = 1.0;
  support(m, 1, kFixed);
  support(m, 2, {false, true, true, true, true, true});
  auto validated = wm::validate(m);
  if (!validated) throw std::runtime_error("invalid model");
  auto p = wa::StaticPipeline::build_prevalidated(std::move(*validated));
  if (!p) throw std::runtime_error(wa::to_string(p.error()));
  return std::move(*p);
}

TEST(ResidualGate, AcceptsItsBackwardErrorAndRefinesAbove) {
  wm::Model m;
  const wa::StaticPipeline p = unit_spring_pipeline(m);
  ASSERT_EQ(p.k_free.values, std::vector<double>{1.0});
  const std::vector<std::int64_t> cases{1, 2};
  const std::vector<std::vector<double>> rhs{{1e4}, {1e4}};
  // Backward errors |F - K u| / (|u| + |F|) of about 1e-7 / 2e4, below 1e-10 (accepted as it
  // is), and 1e-2 / 2e4, above (refined to the exact answer).
  Eigen::MatrixXd block(1, 2);
  block << 1e4 - 1e-7, 1e4 - 1e-2;
  ASSERT_TRUE(wa::residual_gate(wa::gated_system(p), cases, rhs, block));
  EXPECT_EQ(block(0, 0), 1e4 - 1e-7);
  EXPECT_EQ(block(0, 1), 1e4);
}

// The gate's measures do not depend on the units: the same solutions of the same spring, its
// stiffness and loads scaled by a force unit, are accepted or refined alike.
TEST(ResidualGate, JudgesAlikeInAnyUnits) {
  for (const double unit : {1.0, 1e-3, 1e3, 1e6}) {
    wm::Model m;
    m = line({0, 0, 0}, {1, 0, 0}, 1, wm::ConstantSection{props(1, 1, 1, 1)});
    m.materials[0].e = unit;
    support(m, 1, kFixed);
    support(m, 2, {false, true, true, true, true, true});
    auto validated = wm::validate(m);
    ASSERT_TRUE(validated);
    auto p = wa::StaticPipeline::build_prevalidated(std::move(*validated));
    ASSERT_TRUE(p);
    const std::vector<std::int64_t> cases{1, 2};
    const std::vector<std::vector<double>> rhs{{1e4 * unit}, {1e4 * unit}};
    Eigen::MatrixXd block(1, 2);
    block << 1e4 - 1e-7, 1e4 - 1e-2;
    ASSERT_TRUE(wa::residual_gate(wa::gated_system(*p), cases, rhs, block)) << unit;
    EXPECT_EQ(block(0, 0), 1e4 - 1e-7) << unit;
    EXPECT_EQ(block(0, 1), 1e4) << unit;
  }
}

const char* const kNaNCaseText =
    "solve error: near-singular system (load case {}: the solution misses its equations by a "
    "backward error of NaN, above 1e-10, after refinement); the model is under-restrained (a "
    "near-mechanism) and the solution is unreliable";

std::string nan_case_text(wm::Id id) {
  std::string t = kNaNCaseText;
  t.replace(t.find("{}"), 2, std::to_string(id));
  return t;
}

// The refusal of case `id`, whose settlement of `node` the stiffness carries beyond the largest
// double in the loads it makes at `free` along dy: named by its load before any solve, not
// judged by the gate as a structure that misses its equations.
std::string settlement_text(wm::Id id, wm::Id node, wm::Id free) {
  return "load case " + std::to_string(id) + ": load 1 (support displacement on node " +
         std::to_string(node) + ") overflows the range of doubles in the loads it makes at node " +
         std::to_string(free) + " along dy: a load this large is a slip of units or of typing";
}

// A settlement along dy of the blocked node `node` so large that the stiffness times it overflows.
wm::Load huge_settlement(wm::Id node) {
  wm::Opt6 v{};
  v[1] = 1e308;
  return wm::SupportDisp{node, v};
}

TEST(ResidualGate, FirstFailingCaseInCaseOrderIsReported) {
  wm::Model m = beam_x(4.0, 2);
  support(m, 1, kFixed);
  const wm::Load good = nodal(3, {0, 0, -1e4, 0, 0, 0});
  // A settlement of the clamped node that the bar's stiffness carries beyond the largest double:
  // the right-hand side holds an infinity, which the solves refuse by its load; the gate itself,
  // given it, finds the residual NaN.
  const wm::Load bad = huge_settlement(1);
  add_case(m, {good}, 10);
  add_case(m, {bad}, 20);
  add_case(m, {good}, 30);
  add_case(m, {bad}, 40);
  EXPECT_EQ(solve_error_text(m), settlement_text(20, 1, 2));

  // Case order, not id order, and whatever the thread count.
  std::reverse(m.load_cases.begin(), m.load_cases.end());
  for (int threads : {1, 4}) {
    tbb::task_arena arena(threads);
    arena.execute([&] { EXPECT_EQ(solve_error_text(m), settlement_text(40, 1, 2)) << threads; });
  }

  // The one-case path refuses it alike; the gate, given its right-hand side, names no DOF.
  auto validated = wm::validate(m);
  ASSERT_TRUE(validated);
  const auto p = wa::StaticPipeline::build_prevalidated(std::move(*validated));
  ASSERT_TRUE(p);
  const auto one = p->solve_case(m.load_cases[0]);
  ASSERT_FALSE(one);
  EXPECT_EQ(wa::to_string(one.error()), settlement_text(40, 1, 2));
  auto loads = wa::assemble_case_loads(*p, std::span(m.load_cases).first(1));
  ASSERT_TRUE(loads);
  Eigen::MatrixXd x = wa::rhs_block(p->structure.dofs.n_free, loads->rhs);
  welv_solver::SparseCholesky{}.solve_in_place(p->factor, x);
  const std::int64_t id = 40;
  const auto gated = wa::residual_gate(wa::gated_system(*p), std::span(&id, 1), loads->rhs, x);
  ASSERT_FALSE(gated);
  EXPECT_EQ(wa::to_string(gated.error()), nan_case_text(40));
}

// A solve keeps each case's right-hand side for the gate as its non-zero entries only. Among
// point-load cases, a case whose settlement of the stiff cantilever's root the stiffness carries
// beyond the largest double fails the gate (its residual is NaN), reported as the
// column-per-case gate (whole right-hand sides) reports it. The cantilever beside the beam
// carries a tip 1e11 times stiffer than itself, which the other cases load and the gate
// answers.
wm::Model beam_beside_stiff_tip() {
  wm::Model m = beam_x(4.0, 2);
  support(m, 1, kFixed);
  m.nodes.push_back({20, {0, 5, 0}});
  m.nodes.push_back({21, {2, 5, 0}});
  m.nodes.push_back({22, {4, 5, 0}});
  m.materials.push_back(material());
  m.materials.back().id = 2;
  m.materials.back().e = kE * 1e11;
  for (const auto& [id, n1, mat] : {std::tuple{10, 20, 1}, std::tuple{11, 21, 2}}) {
    wm::Bar b;
    b.id = id;
    b.n1 = n1;
    b.n2 = n1 + 1;
    b.section = 1;
    b.material = mat;
    m.bars.push_back(b);
  }
  support(m, 20, kFixed);
  return m;
}

// Case c's loads: an overflowing settlement of the stiff cantilever's root when `overflows`,
// else one point load at the tip or on the beam.
std::vector<wm::Load> gate_case_loads(wm::Id c, bool overflows) {
  if (overflows) return {huge_settlement(20)};
  const wm::Id node = c % 3 == 0 ? 22 : 2 + c % 2;
  return {nodal(node, {0, 1e3 * c, -1e4, 0, 0, 0})};
}

TEST(ResidualGate, CompactRightHandSidesFindTheSameFailingCase) {
  wm::Model m = beam_beside_stiff_tip();
  for (wm::Id c = 1; c <= 11; ++c) add_case(m, gate_case_loads(c, c == 7), c);
  // The overflowing case is named by its load before the gate.
  EXPECT_EQ(solve_error_text(m), settlement_text(7, 20, 21));

  // Without it, the gate of compact right-hand sides answers every case with the bits of the
  // gate of whole ones, the stiff tip's refined cases too.
  m.load_cases[6].loads = gate_case_loads(7, false);
  auto validated = wm::validate(m);
  ASSERT_TRUE(validated);
  const auto p = wa::StaticPipeline::build_prevalidated(std::move(*validated));
  ASSERT_TRUE(p);
  const auto solved = p->solve_cases(m.load_cases);
  ASSERT_TRUE(solved);
  auto loads = wa::assemble_case_loads(*p, m.load_cases);
  ASSERT_TRUE(loads);
  Eigen::MatrixXd x = wa::rhs_block(p->structure.dofs.n_free, loads->rhs);
  welv_solver::SparseCholesky{}.solve_in_place(p->factor, x);
  ASSERT_TRUE(
      wa::residual_gate(wa::gated_system(*p), wa::case_ids(m.load_cases), loads->rhs, x));
  for (std::size_t j = 0; j < m.load_cases.size(); ++j) {
    const std::vector<double> whole = wa::scatter_full_displacements(
        p->structure,
        std::span<const double>(x.col(static_cast<Eigen::Index>(j)).data(),
                                p->structure.dofs.n_free),
        loads->prescribed[j]);
    const std::span<const double> compact = solved->cases[j].u_full.values();
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), compact.begin(), compact.end())) << j;
  }
}

// Blocks of cases are solved and gated side by side: the failure reported is still the first
// failing case in case order, with one thread and with all, whichever block fails first.
TEST(ResidualGate, FirstFailingCaseInCaseOrderWhateverTheBlocks) {
  wm::Model m = beam_beside_stiff_tip();
  for (wm::Id c = 1; c <= 100; ++c) add_case(m, gate_case_loads(c, c == 45 || c == 70 || c == 99), c);
  auto validated = wm::validate(m);
  ASSERT_TRUE(validated);
  const auto p = wa::StaticPipeline::build_prevalidated(std::move(*validated));
  ASSERT_TRUE(p);
  auto error_text = [&] {
    auto r = p->solve_cases(m.load_cases);
    return r ? std::string("(solved)") : wa::to_string(r.error());
  };
  std::string one;
  std::string all;
  tbb::task_arena(1).execute([&] { one = error_text(); });
  tbb::task_arena(tbb::task_arena::automatic).execute([&] { all = error_text(); });
  EXPECT_EQ(one, settlement_text(45, 20, 21));
  EXPECT_EQ(all, one);
}

// ---------------------------------------------------------------------------------------------
// Pipeline paths and failures

TEST(StaticPipeline, ModelWithoutCasesAndCaseWithoutLoads) {
  wm::Model m = beam_x(4.0, 2);
  support(m, 1, kFixed);
  const wa::StaticResults none = solve_ok(m);
  EXPECT_TRUE(none.cases.empty());
  EXPECT_EQ(none.node_pos.size(), 3u);

  add_case(m, {}, 5);
  const wa::StaticResults zero = solve_ok(m);
  ASSERT_EQ(zero.cases.size(), 1u);
  const wa::CaseResult& c = zero.cases[0];
  EXPECT_EQ(c.case_id, 5);
  EXPECT_FALSE(c.non_superposable);
  EXPECT_EQ(c.u_full, std::vector<double>(18, 0.0));
  EXPECT_EQ(c.reactions, std::vector<double>(18, 0.0));
  ASSERT_EQ(c.bar_forces.size(), 2u);
  EXPECT_EQ(c.bar_forces[1].bar, 2);
  EXPECT_EQ(c.bar_forces[1].f_local, (std::array<double, 12>{}));
}

TEST(StaticPipeline, RefusesCableModelsBeforeAssembly) {
  wm::Model m = beam_x(4.0, 2);
  support(m, 1, kFixed);
  m.cable_elements.push_back({1, 1, 3, 4.1, 1e8, 10.0});
  EXPECT_EQ(solve_error_text(m),
            "model carries cable elements, which the linear static pipeline (solve_static and "
            "everything composed on it) cannot represent (an exact catenary is a geometric "
            "nonlinearity; cables are consumed only by solve_cable_static) — solve_cable_static is "
            "the cable-aware driver; a linear use of the combined cable stiffness K_comb is not "
            "available");
  // A model that also fails validation reports the validation error.
  m.cable_elements[0].n2 = 99;
  EXPECT_TRUE(solve_error_text(m).starts_with("model error: ")) << solve_error_text(m);
}

TEST(StaticPipeline, ReportsTheFirstFailingCaseOfLoadAssembly) {
  wm::Model m = beam_x(4.0, 2);
  support(m, 1, kFixed);
  auto settle_free_dof = [](wm::Id node) {
    wm::Opt6 v{};
    v[1] = 0.01;
    return wm::SupportDisp{node, v};
  };
  add_case(m, {nodal(3, {0, 0, -1, 0, 0, 0})}, 1);
  add_case(m, {settle_free_dof(2)}, 2);
  add_case(m, {settle_free_dof(3)}, 3);
  EXPECT_EQ(solve_error_text(m),
            "imposed displacement on a free DOF (node 2 along dy); "
            "block it with a support");
}

TEST(StaticPipeline, LoadsThatOverflowTogetherAreRefusedNamingTheLoad) {
  // A force on a blocked DOF never reaches the solve, only the reactions: the sum of the case's
  // loads there is judged as it is assembled, with the margin a load keeps below the largest
  // double, and the load that brings it out of range is named.
  wm::Model m = beam_x(4.0, 2);
  support(m, 1, kFixed);
  add_case(m, {nodal(3, {0, 0, -1e4, 0, 0, 0})}, 6);
  const wm::Load huge = nodal(1, {0, 0, 1e307, 0, 0, 0});
  add_case(m, {huge, huge}, 7);
  EXPECT_EQ(solve_error_text(m),
            "load case 7: load 2 (nodal force on node 1) overflows the range of doubles in the "
            "case's load at node 1 along dz, which it brings to 2e307: a load this large is a "
            "slip of units or of typing");
}

// Each bar's end forces take its own fixed-end forces, whatever the order of the loads in the
// case: with every end held, they are minus the fixed-end forces of the bar's loads, summed.
TEST(StaticPipeline, FixedEndForcesGoToTheirBarsWhateverTheLoadOrder) {
  const double a = 2.0;
  wm::Model m = beam_x(3 * a, 3);
  for (wm::Id node = 1; node <= 3; ++node) support(m, node, kFixed);
  support(m, 4, {false, true, true, true, true, true});  // one free DOF, left unloaded
  add_case(m, {wm::BarUniform{wm::LoadFrame::Global, 3, 0, 0, -1e3},
               wm::BarUniform{wm::LoadFrame::Global, 1, 0, 0, -2e3},
               wm::BarUniform{wm::LoadFrame::Global, 3, 0, 0, -4e3}});
  const wa::CaseResult c = solve_ok(m).cases[0];
  // Local z is global Z on a bar along X.
  for (const auto& [bar, q] : {std::pair{0, -2e3}, std::pair{1, 0.0}, std::pair{2, -5e3}}) {
    const auto& f = c.bar_forces[static_cast<std::size_t>(bar)].f_local;
    const std::array<double, 12> expected{0, 0, -q * a / 2, 0, q * a * a / 12, 0,
                                          0, 0, -q * a / 2, 0, -q * a * a / 12, 0};
    for (std::size_t k = 0; k < 12; ++k) {
      EXPECT_NEAR(f[k], expected[k], 1e-9 * 5e3 * a) << "bar " << bar << " value " << k;
    }
  }
}

TEST(StaticPipeline, SolveCasesFollowsTheGivenListAndTheOneCasePathAgrees) {
  wm::Model m = beam_x(6.0, 3);
  support(m, 1, kFixed);
  support(m, 4, kRoller);
  add_case(m, {nodal(2, {1e3, 2e3, -3e4, 0, 0, 0})}, 11);
  add_case(m, {wm::BarUniform{wm::LoadFrame::Global, 2, 0, 1e3, -2e4}}, 12);
  add_case(m, {wm::BarConcentrated{wm::LoadFrame::Local, 3, 0.25, 0, 0, -5e4}}, 13);
  auto validated = wm::validate(m);
  ASSERT_TRUE(validated);
  const auto p = wa::StaticPipeline::build_prevalidated(std::move(*validated));
  ASSERT_TRUE(p);

  const std::vector<wm::LoadCase> order{m.load_cases[2], m.load_cases[0]};
  const auto set = p->solve_cases(order);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->cases.size(), 2u);
  EXPECT_EQ(set->cases[0].case_id, 13);
  EXPECT_EQ(set->cases[1].case_id, 11);

  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto solved = p->solve_case(order[k]);
    ASSERT_TRUE(solved);
    const auto one = p->recover_case_result(*solved, order[k].id);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->u_full, solved->u_full);
    const wa::CaseResult& batched = set->cases[k];
    ASSERT_EQ(one->u_full.size(), batched.u_full.size());
    double scale = 0.0;
    for (double v : batched.u_full) scale = std::max(scale, std::abs(v));
    for (std::size_t i = 0; i < batched.u_full.size(); ++i) {
      EXPECT_NEAR(one->u_full[i], batched.u_full[i], 1e-12 * scale) << i;
    }
    EXPECT_EQ(one->bar_forces.size(), batched.bar_forces.size());
    EXPECT_EQ(one->bar_forces[2].point_loads, batched.bar_forces[2].point_loads);
  }
}

TEST(StaticPipeline, SparseProduct) {
  auto k = welv_solver::csc_from_triplets(
      3,
      std::vector<welv_solver::Triplet>{{0, 0, 2}, {1, 0, -1}, {0, 1, -1}, {1, 1, 2}, {2, 2, 5}});
  ASSERT_TRUE(k);
  std::vector<double> y{9, 9, 9, 9};
  welv_solver::sparse_matvec(*k, std::vector<double>{1, 0, kNaN}, y);
  ASSERT_EQ(y.size(), 3u);
  EXPECT_EQ(y[0], 2.0);
  EXPECT_EQ(y[1], -1.0);
  EXPECT_TRUE(std::isnan(y[2]));  // a NaN column is multiplied, not skipped
}

// ---------------------------------------------------------------------------------------------
// Determinism

// A small grillage deck: girders along X, cross beams along Y, bearings at both abutments, and a
// mix of load cases.
wm::Model grillage(int girders, int stations) {
  wm::Model m;
  const double span = 2.0, spacing = 3.0;
  auto node_id = [&](int g, int s) { return static_cast<wm::Id>(g * stations + s + 1); };
  for (int g = 0; g < girders; ++g) {
    for (int s = 0; s < stations; ++s) {
      m.nodes.push_back({node_id(g, s), {s * span, g * spacing, 0}});
    }
  }
  wm::Id bar = 1;
  auto add_bar = [&](wm::Id a, wm::Id b) {
    wm::Bar br;
    br.id = bar++;
    br.n1 = a;
    br.n2 = b;
    br.section = 1;
    br.material = 1;
    m.bars.push_back(br);
  };
  for (int g = 0; g < girders; ++g) {
    for (int s = 0; s + 1 < stations; ++s) add_bar(node_id(g, s), node_id(g, s + 1));
  }
  for (int s = 0; s < stations; s += 3) {
    for (int g = 0; g + 1 < girders; ++g) add_bar(node_id(g, s), node_id(g + 1, s));
  }
  m.sections.push_back({1, std::nullopt, wm::ConstantSection{kProps}});
  m.materials.push_back(material());
  m.materials[0].rho = 2500.0;
  m.materials[0].alpha_temp = 1e-5;
  for (int g = 0; g < girders; ++g) {
    support(m, node_id(g, 0), kPinned);
    support(m, node_id(g, stations - 1), kRoller);
  }
  const auto n_bars = static_cast<wm::Id>(m.bars.size());
  for (wm::Id c = 0; c < 12; ++c) {
    std::vector<wm::Load> loads;
    loads.push_back(nodal(node_id(static_cast<int>(c) % girders, stations / 2),
                          {0, 1e3 * c, -5e4, 0, 0, 0}));
    loads.push_back(wm::BarUniform{wm::LoadFrame::Global, 1 + c % n_bars, 0, 0, -1e4});
    loads.push_back(
        wm::BarConcentrated{wm::LoadFrame::Global, 1 + (3 * c) % n_bars, 0.3, 0, 0, -2e4});
    if (c % 3 == 0) loads.push_back(wm::SelfWeight{});
    if (c % 4 == 1) loads.push_back(wm::Thermal{1 + (5 * c) % n_bars, 20.0, 0.0, 5.0});
    if (c % 5 == 2) {
      wm::Opt6 v{};
      v[2] = -0.005;
      loads.push_back(wm::SupportDisp{node_id(0, 0), v});
    }
    add_case(m, loads, 100 + c);
  }
  return m;
}

TEST(StaticPipeline, ResultsAreBitIdenticalWithOneAndAllThreads) {
  const wm::Model m = grillage(5, 40);
  wa::StaticResults one, all;
  tbb::task_arena single(1);
  single.execute([&] { one = solve_ok(m); });
  tbb::task_arena full(tbb::task_arena::automatic);
  full.execute([&] { all = solve_ok(m); });
  ASSERT_EQ(one.cases.size(), 12u);
  EXPECT_EQ(one.cases, all.cases);

  // Global equilibrium of every case: reactions balance the applied loads.
  for (std::size_t j = 0; j < all.cases.size(); ++j) {
    const wa::CaseResult& c = all.cases[j];
    double applied_z = 0.0, reacted_z = 0.0;
    for (const wm::Load& load : m.load_cases[j].loads) {
      if (const auto* f = std::get_if<wm::NodalForce>(&load)) applied_z += f->fz;
      if (const auto* u = std::get_if<wm::BarUniform>(&load)) {
        applied_z += u->wz * c.bar_forces[static_cast<std::size_t>(u->bar - 1)].length;
      }
      if (const auto* p = std::get_if<wm::BarConcentrated>(&load)) applied_z += p->fz;
      if (std::holds_alternative<wm::SelfWeight>(load)) {
        double length = 0.0;
        for (const wa::BarForces& bf : c.bar_forces) length += bf.length;
        applied_z += -9.81 * 2500.0 * kProps.sx * length;
      }
    }
    for (std::size_t n = 0; n < m.nodes.size(); ++n) reacted_z += c.reactions[n * 6 + 2];
    EXPECT_NEAR(reacted_z, -applied_z, 1e-9 * std::abs(applied_z)) << j;
  }
}

// A batch of cases is solved and laid out in one block that its cases then read: the results
// are those of the column-per-case path (right-hand sides kept whole, each case's displacements
// scattered into a vector of its own) bit for bit, whether the block is kept (at least half of
// its cases move) or released (the moving cases copy their displacements). The lists run over
// several groups of the in-place layout (on one thread, column by column over itself) and mix
// loaded, settled and empty cases.
TEST(StaticPipeline, BlockLayoutGivesTheColumnPerCaseResults) {
  wm::Model m = grillage(5, 40);
  support(m, 20, {false, true, false, false, false, false}, wm::RigidSupport{}, 0.3);
  auto validated = wm::validate(m);
  ASSERT_TRUE(validated);
  const auto p = wa::StaticPipeline::build_prevalidated(std::move(*validated));
  ASSERT_TRUE(p);
  auto list = [&](int loaded, int empty) {
    std::vector<wm::LoadCase> cases;
    for (int k = 0; k < loaded + empty; ++k) {
      wm::LoadCase c = k < loaded ? m.load_cases[static_cast<std::size_t>(k) % 12] : wm::LoadCase{};
      c.id = 1000 + k;
      cases.push_back(std::move(c));
    }
    std::swap(cases[1], cases.back());  // an empty case among the first
    return cases;
  };
  for (const auto& [loaded, empty] : {std::pair{36, 4}, std::pair{3, 30}}) {
    const std::vector<wm::LoadCase> cases = list(loaded, empty);
    std::expected<wa::StaticResults, wa::AnalysisError> blocked, alone;
    tbb::task_arena(tbb::task_arena::automatic).execute([&] { blocked = p->solve_cases(cases); });
    tbb::task_arena(1).execute([&] { alone = p->solve_cases(cases); });
    ASSERT_TRUE(blocked);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->cases, blocked->cases);

    auto loads = wa::assemble_case_loads(*p, cases);
    ASSERT_TRUE(loads);
    Eigen::MatrixXd x = wa::rhs_block(p->structure.dofs.n_free, loads->rhs);
    welv_solver::SparseCholesky{}.solve_in_place(p->factor, x);
    const std::vector<std::int64_t> ids = wa::case_ids(cases);
    ASSERT_TRUE(wa::residual_gate(wa::gated_system(*p), ids, loads->rhs, x));
    const auto columns = wa::recover_cases(*p, ids, x, std::move(*loads));
    ASSERT_TRUE(columns);
    ASSERT_EQ(blocked->cases.size(), columns->size());
    for (std::size_t j = 0; j < cases.size(); ++j) {
      const wa::CaseResult& b = blocked->cases[j];
      const wa::CaseResult& c = (*columns)[j];
      EXPECT_EQ(b.u_full, c.u_full.get()) << loaded << " loaded, case " << j;
      EXPECT_EQ(b, c) << loaded << " loaded, case " << j;
    }
  }
}

// The rule that sets a geometric field's rounding to zero: a force within 16 times its rounding
// is zero where it and its rounding are negligible against the case (1e-4 of its largest force
// that keeps its digits, or without one of its largest load), and kept, with a note of the
// figure the multipliers may be off by, where they are not (a very stiff bar's force that
// statics requires may keep no digit). Per bar {axial force, its rounding}, the case's largest
// load; the field left and the note.
TEST(ForceRounding, DropsWhatIsNegligibleAndNotesWhatItKeeps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* what;
    std::vector<std::pair<double, double>> bars;
    double largest_load;
    std::vector<double> left;
    const char* note;  // its beginning, null for none
  };
  const std::vector<Row> rows = {
      {"all rounding of a thermal case's loads", {{1.8e-12, 4e-12}, {-1e-12, 5e-12}}, 9750.0,
       {0.0, 0.0}, nullptr},
      {"rounding beside a force", {{-1e3, 1e-10}, {3e-11, 1e-11}}, 1e3, {-1e3, 0.0}, nullptr},
      {"a stiff bar's force within its rounding, beside a force 500 times it",
       {{-1e6, 1e-6}, {-2e3, 500.0}}, 1e6, {-1e6, -2e3},
       "the buckling multipliers may be off by up to 2.5e-3: the axial force at the origin of bar "
       "12, -2e3, is within 16 times the rounding the solve leaves it (5.0e2),"},
      {"the same beside a far larger load, a very stiff bar's temperature change",
       {{-1e6, 1e-6}, {-2e3, 500.0}}, 1e16, {-1e6, -2e3},
       "the buckling multipliers may be off by up to 2.5e-3:"},
      {"the same against the largest load, no force keeping its digits",
       {{-2e3, 500.0}, {0.0, 0.0}}, 1e5, {-2e3, 0.0},
       "the buckling multipliers may be off by up to 2.5e-2: the axial force at the origin of bar "
       "11,"},
      {"nothing to judge against", {{-2e3, 500.0}, {10.0, 1.0}}, 0.0, {0.0, 0.0}, nullptr},
      {"a NaN is kept", {{nan, 1.0}, {1e-12, 1e-12}}, 1.0, {nan, 0.0}, nullptr},
  };
  for (const Row& row : rows) {
    std::vector<welv_elements::GeometricForces> field;
    wa::FieldRounding rounding;
    rounding.largest_load = row.largest_load;
    for (std::size_t k = 0; k < row.bars.size(); ++k) {
      const auto [f, r] = row.bars[k];
      field.push_back({f, f, 0.0, 0.0});
      rounding.forces.push_back({r, r, 0.0, 0.0});
      rounding.bar_ids.push_back(static_cast<std::int64_t>(11 + k));
    }
    const welv_common::AccuracyScope notes;
    const bool left = wa::drop_rounding(field, rounding);
    bool any = false;
    for (std::size_t k = 0; k < field.size(); ++k) {
      const double want = row.left[k];
      for (const double got : {field[k].axial_origin, field[k].axial_extremity}) {
        EXPECT_TRUE(std::isnan(want) ? std::isnan(got) : got == want) << row.what << " bar " << k;
      }
      any = any || want != 0.0;
    }
    EXPECT_EQ(left, any) << row.what;
    if (row.note) {
      ASSERT_TRUE(notes.worst()) << row.what;
      EXPECT_EQ(notes.worst()->text.rfind(row.note, 0), 0u) << notes.worst()->text;
    } else {
      EXPECT_FALSE(notes.worst()) << row.what << ": " << notes.worst()->text;
    }
  }
}

}  // namespace
