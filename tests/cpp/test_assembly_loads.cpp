// Load assembly: every load kind and frame against beam closed forms, the release replay, the
// rigid-offset transfer, support frames, prescribed displacements and the error texts.
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assembly/bar_load.hpp"
#include "assembly/node_frames.hpp"
#include "assembly/structure.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/node.hpp"
#include "model/section.hpp"
#include "model/section_variation.hpp"
#include "assembled.hpp"
#include "fixtures.hpp"
#include "model/support.hpp"

using namespace asmtest;
using namespace welv_assembly;
using welv_elements::Vec12;

namespace {

constexpr double kL = 5.0;

// A cantilever rising at 3:4 in the XZ plane: local x = (0.6, 0, 0.8), y = global Y,
// z = (-0.8, 0, 0.6).
Model inclined() { return cantilever(kL, {0.6, 0.0, 0.8}); }

// Tip displacements of the inclined cantilever in its local axes: u, v, w, rx, ry, rz.
std::array<double, 6> tip_local(const Assembled& a, const std::vector<double>& u) {
  const welv_elements::Frame& f = a.bars[0].beam.frame;
  const Eigen::Vector3d t = f * Eigen::Vector3d(u[6], u[7], u[8]);
  const Eigen::Vector3d r = f * Eigen::Vector3d(u[9], u[10], u[11]);
  return {t.x(), t.y(), t.z(), r.x(), r.y(), r.z()};
}

// The fixed-end vector of the bar at `pos` (zero when no span action loads it).
Vec12 fixed_end(const LoadVectors& lv, std::size_t pos) {
  const auto* loads = loads_of(lv.bar_loads, pos);
  return loads ? loads->fixed_end : Vec12::Zero();
}

// Simpson's rule with n (even) intervals on [a, b].
double simpson(const std::function<double(double)>& f, double a, double b, int n = 200) {
  const double h = (b - a) / n;
  double s = f(a) + f(b);
  for (int i = 1; i < n; ++i) s += (i % 2 ? 4.0 : 2.0) * f(a + i * h);
  return s * h / 3.0;
}

Vec12 vec12(std::initializer_list<double> v) {
  Vec12 out;
  int i = 0;
  for (double x : v) out[i++] = x;
  return out;
}

double max_abs_diff(const Vec12& a, const Vec12& b) { return (a - b).cwiseAbs().maxCoeff(); }

}  // namespace

// Tip displacements of one cantilever under each span load, frame and imposed deformation. The
// consistent (work-equivalent) loads make the nodal values of a single element exact, so every
// row is a beam closed form.
TEST(AssembleLoads, CantileverTipUnderEveryBarLoadKindAndFrame) {
  const double q = 1.0e4;
  const double p = 2.0e4;
  const double l = kL;
  const double eiy = kE * kIy;
  const double eiz = kE * kIz;
  const double ea = kE * kA;
  const double l4 = l * l * l * l;
  const LoadFrame G = LoadFrame::Global, Lo = LoadFrame::Local, P = LoadFrame::Projected;
  enum { U, V, W, RX, RY, RZ };
  struct Row {
    const char* what;
    Load load;
    int tip_dof;  // local tip component
    double expected;
  };
  // Linear strain line through (x1, k1) and (x2, k2), integrated on its part of the bar.
  auto tip_of_curvature = [&](double x1, double x2, double k1, double k2, bool rotation) {
    const double a = std::clamp(std::min(x1, x2), 0.0, 1.0);
    const double b = std::clamp(std::max(x1, x2), 0.0, 1.0);
    auto kappa = [&](double xi) { return k1 + (xi - x1) / (x2 - x1) * (k2 - k1); };
    if (rotation) return l * simpson([&](double xi) { return kappa(xi); }, a, b);
    return l * l * simpson([&](double xi) { return kappa(xi) * (1 - xi); }, a, b);
  };
  auto parabola = [](double k0, double km, double k1, double xi) {
    return k0 * (1 - xi) * (1 - 2 * xi) + km * 4 * xi * (1 - xi) + k1 * xi * (2 * xi - 1);
  };
  const double x0 = 0.4 * l;  // concentrated load and dislocation position
  const std::vector<Row> rows = {
      {"uniform local z", BarUniform{Lo, 1, 0, 0, q}, W, q * l4 / (8 * eiy)},
      {"uniform local z, slope", BarUniform{Lo, 1, 0, 0, q}, RY, -q * l * l * l / (6 * eiy)},
      {"uniform local y", BarUniform{Lo, 1, 0, q, 0}, V, q * l4 / (8 * eiz)},
      {"uniform local y, slope", BarUniform{Lo, 1, 0, q, 0}, RZ, q * l * l * l / (6 * eiz)},
      {"uniform local x", BarUniform{Lo, 1, q, 0, 0}, U, q * l * l / (2 * ea)},
      {"uniform global -Z, transverse part", BarUniform{G, 1, 0, 0, -q}, W,
       -0.6 * q * l4 / (8 * eiy)},
      {"uniform global -Z, axial part", BarUniform{G, 1, 0, 0, -q}, U,
       -0.8 * q * l * l / (2 * ea)},
      {"uniform projected -Z: per horizontal length", BarUniform{P, 1, 0, 0, -q}, W,
       -0.6 * 0.6 * q * l4 / (8 * eiy)},
      {"uniform projected along the bar is nothing", BarUniform{P, 1, 0.6 * q, 0, 0.8 * q}, W,
       0.0},
      {"linear local z, 0 to q", BarLinear{Lo, 1, {0, 0, 0}, {0, 0, q}}, W,
       11 * q * l4 / (120 * eiy)},
      {"linear local z, q to 0", BarLinear{Lo, 1, {0, 0, q}, {0, 0, 0}}, W, q * l4 / (30 * eiy)},
      {"linear global y, 0 to q", BarLinear{G, 1, {0, 0, 0}, {0, q, 0}}, V,
       11 * q * l4 / (120 * eiz)},
      {"linear local x, 0 to q", BarLinear{Lo, 1, {0, 0, 0}, {q, 0, 0}}, U, q * l * l / (3 * ea)},
      {"parabolic local z, q xi^2", BarParabolic{Lo, 1, {0, 0, 0}, {0, 0, q / 4}, {0, 0, q}}, W,
       13 * q * l4 / (180 * eiy)},
      {"parabolic local y, q xi^2", BarParabolic{Lo, 1, {0, 0, 0}, {0, q / 4, 0}, {0, q, 0}}, V,
       13 * q * l4 / (180 * eiz)},
      {"parabolic projected -Z, constant", BarParabolic{P, 1, {0, 0, -q}, {0, 0, -q}, {0, 0, -q}},
       W, -0.36 * q * l4 / (8 * eiy)},
      {"parabolic local x, q xi^2", BarParabolic{Lo, 1, {0, 0, 0}, {q / 4, 0, 0}, {q, 0, 0}}, U,
       q * l * l / (4 * ea)},
      {"concentrated local z", BarConcentrated{Lo, 1, 0.4, 0, 0, p}, W,
       p * x0 * x0 * (3 * l - x0) / (6 * eiy)},
      {"concentrated local z, slope", BarConcentrated{Lo, 1, 0.4, 0, 0, p}, RY,
       -p * x0 * x0 / (2 * eiy)},
      {"concentrated local y", BarConcentrated{Lo, 1, 0.4, 0, p, 0}, V,
       p * x0 * x0 * (3 * l - x0) / (6 * eiz)},
      {"concentrated local x", BarConcentrated{Lo, 1, 0.4, p, 0, 0}, U, p * x0 / ea},
      {"concentrated projected -Z", BarConcentrated{P, 1, 0.4, 0, 0, -p}, W,
       -0.36 * p * x0 * x0 * (3 * l - x0) / (6 * eiy)},
      {"concentrated global -Z", BarConcentrated{G, 1, 0.4, 0, 0, -p}, W,
       -0.6 * p * x0 * x0 * (3 * l - x0) / (6 * eiy)},
      {"imposed axial strain", ImposedStrain{1, 2e-4, 0, 0, 0}, U, 2e-4 * l},
      {"imposed twist", ImposedStrain{1, 0, 3e-4, 0, 0}, RX, 3e-4 * l},
      {"imposed curvature y: w'' = kappa_y", ImposedStrain{1, 0, 0, 4e-4, 0}, W, 4e-4 * l * l / 2},
      {"imposed curvature y, slope", ImposedStrain{1, 0, 0, 4e-4, 0}, RY, -4e-4 * l},
      {"imposed curvature z: v'' = kappa_z", ImposedStrain{1, 0, 0, 0, 4e-4}, V, 4e-4 * l * l / 2},
      {"imposed curvature z, slope", ImposedStrain{1, 0, 0, 0, 4e-4}, RZ, 4e-4 * l},
      {"linear strain kappa_z on [0.2, 0.6]",
       ImposedStrainLinear{1, 0.2, 0.6, {0, 0, 0, 1e-4}, {0, 0, 0, 5e-4}}, V,
       tip_of_curvature(0.2, 0.6, 1e-4, 5e-4, false)},
      {"linear strain kappa_y, x1 > x2 keeps e1 at x1",
       ImposedStrainLinear{1, 0.7, 0.3, {0, 0, 1e-4, 0}, {0, 0, 5e-4, 0}}, W,
       tip_of_curvature(0.7, 0.3, 1e-4, 5e-4, false)},
      {"linear strain, x1 < 0: the line is cut at the origin",
       ImposedStrainLinear{1, -0.5, 0.5, {0, 0, 0, 1e-4}, {0, 0, 0, 5e-4}}, RZ,
       tip_of_curvature(-0.5, 0.5, 1e-4, 5e-4, true)},
      {"linear strain axial", ImposedStrainLinear{1, 0.2, 0.6, {1e-4, 0, 0, 0}, {5e-4, 0, 0, 0}},
       U, l * 0.4 * 3e-4},
      {"linear strain, empty interval", ImposedStrainLinear{1, 0.5, 0.5, {1, 1, 1, 1}, {1, 1, 1, 1}},
       V, 0.0},
      {"parabolic strain kappa_y",
       ImposedStrainParabolic{1, {0, 0, 1e-4, 0}, {0, 0, -2e-4, 0}, {0, 0, 6e-4, 0}}, W,
       l * l * simpson([&](double xi) { return parabola(1e-4, -2e-4, 6e-4, xi) * (1 - xi); }, 0, 1)},
      {"parabolic strain kappa_z, slope",
       ImposedStrainParabolic{1, {0, 0, 0, 1e-4}, {0, 0, 0, -2e-4}, {0, 0, 0, 6e-4}}, RZ,
       l * simpson([&](double xi) { return parabola(1e-4, -2e-4, 6e-4, xi); }, 0, 1)},
      {"parabolic strain axial and twist",
       ImposedStrainParabolic{1, {1e-4, 0, 0, 0}, {2e-4, 0, 0, 0}, {6e-4, 0, 0, 0}}, U,
       l * (1e-4 + 4 * 2e-4 + 6e-4) / 6},
      {"dislocation gap", Dislocation{1, 0.4, {1e-3, 0, 0, 0}}, U, 1e-3},
      {"dislocation twist", Dislocation{1, 0.4, {0, 2e-3, 0, 0}}, RX, 2e-3},
      {"dislocation rotation about z", Dislocation{1, 0.4, {0, 0, 0, 2e-3}}, V, 2e-3 * (l - x0)},
      {"dislocation rotation about z, slope", Dislocation{1, 0.4, {0, 0, 0, 2e-3}}, RZ, 2e-3},
      // The y component is a concentrated kappa_y, like the imposed strains: w' jumps by it.
      {"dislocation about y", Dislocation{1, 0.4, {0, 0, 2e-3, 0}}, W, 2e-3 * (l - x0)},
      {"dislocation about y, slope", Dislocation{1, 0.4, {0, 0, 2e-3, 0}}, RY, -2e-3},
      {"dislocation at 1.5 acts at the extremity", Dislocation{1, 1.5, {0, 0, 0, 2e-3}}, V, 0.0},
      {"shear dislocation y: origin side relative to extremity",
       ShearDislocation{1, 0.3, 1e-3, 0}, V, -1e-3},
      {"shear dislocation y keeps rotations", ShearDislocation{1, 0.3, 1e-3, 0}, RZ, 0.0},
      {"shear dislocation z", ShearDislocation{1, 0.8, 0, 1e-3}, W, -1e-3},
      {"self weight, density along -Z", SelfWeight{0, 0, -9.81}, W,
       -0.6 * 7850 * kA * 9.81 * l4 / (8 * eiy)},
      {"self weight, along the bar", SelfWeight{0, 0, -9.81}, U,
       -0.8 * 7850 * kA * 9.81 * l * l / (2 * ea)},
  };
  const Assembled a = assemble(inclined());
  for (const Row& row : rows) {
    const auto u = solve_case(a, {row.load});
    const double got = tip_local(a, u)[row.tip_dof];
    const double scale = std::max(std::abs(row.expected), 1e-9);
    EXPECT_NEAR(got, row.expected, 1e-8 * scale) << row.what;
  }
}

// The thermal gradient bends a bar towards its cooler side: heated on top, a cantilever's tip
// goes down and a simply supported beam rises at mid-span.
TEST(AssembleLoads, ThermalGradientCurvesAwayFromTheWarmSide) {
  Model m = cantilever(5.0);
  m.materials[0].alpha_temp = 1e-5;
  const Assembled a = assemble(m);
  auto u = solve_case(a, {Thermal{1, 0, 0, 10}});
  EXPECT_TRUE(close(u[8], -1.25e-3));  // tip dz
  EXPECT_TRUE(close(u[10], 5e-4));     // tip ry
  u = solve_case(a, {Thermal{1, 0, 10, 0}});
  EXPECT_TRUE(close(u[7], -1.25e-3));  // warm on +y: the tip moves to -y
  EXPECT_TRUE(close(u[11], -5e-4));
  u = solve_case(a, {Thermal{1, 20, 0, 0}});
  EXPECT_TRUE(close(u[6], 1e-5 * 20 * 5.0));
  // The closed form at the bar ends: My = -E alpha Iy gz at the origin, +... at the extremity.
  const auto lv = loads(a, one_case({Thermal{1, 0, 3, 10}}));
  EXPECT_TRUE(close(fixed_end(lv, 0)[4], -kE * 1e-5 * kIy * 10));
  EXPECT_TRUE(close(fixed_end(lv, 0)[10], kE * 1e-5 * kIy * 10));
  EXPECT_TRUE(close(fixed_end(lv, 0)[5], kE * 1e-5 * kIz * 3));
  EXPECT_TRUE(close(fixed_end(lv, 0)[11], -kE * 1e-5 * kIz * 3));

  Model beam = base_model();
  beam.materials[0].alpha_temp = 1e-5;
  beam.nodes = {{1, {0, 0, 0}}, {2, {5, 0, 0}}, {3, {10, 0, 0}}};
  beam.bars = {bar(1, 1, 2), bar(2, 2, 3)};
  beam.supports = {blocked(1, {true, true, true, true, false, false}),
                   blocked(3, {false, true, true, false, false, false})};
  const Assembled b = assemble(beam);
  u = solve_case(b, {Thermal{1, 0, 0, 10}, Thermal{2, 0, 0, 10}});
  EXPECT_TRUE(close(u[8], 1e-5 * 10 * 100 / 8));  // mid-span dz > 0

  // Without alpha_temp the load is nothing, whatever the temperatures.
  Model cold = cantilever(5.0);
  cold.materials[0].alpha_temp.reset();
  const Assembled c = assemble(cold);
  EXPECT_EQ(fixed_end(loads(c, one_case({Thermal{1, 20, 5, -10}})), 0), Vec12::Zero());
}

TEST(AssembleLoads, FixedEndVectorsAndTheReleaseReplay) {
  Model m = base_model();
  m.nodes = {{1, {0, 0, 0}}, {2, {4, 0, 0}}, {3, {0, 4, 0}}};
  m.bars = {bar(1, 1, 2), bar(2, 1, 3)};
  m.bars[1].releases.rz_ex = true;
  m.supports = {fixed(1)};
  const Assembled a = assemble(m);
  const double t = 10.0 * 16 / 12;
  const auto lv = loads(a, one_case({BarUniform{LoadFrame::Local, 1, 0, 10, 0},
                                     BarUniform{LoadFrame::Local, 2, 0, 10, 0}}));
  EXPECT_LT(max_abs_diff(fixed_end(lv, 0), vec12({0, 20, 0, 0, 0, t, 0, 20, 0, 0, 0, -t})),
            1e-12);
  // Extremity moment released: the propped-cantilever end forces 5qL/8, 3qL/8 and qL^2/8.
  EXPECT_LT(max_abs_diff(fixed_end(lv, 1), vec12({0, 25, 0, 0, 0, 20, 0, 15, 0, 0, 0, 0})),
            1e-12);
  // `full` holds the vectors in global axes: bar 2 runs along Y, so its local y is global -X.
  EXPECT_NEAR(lv.full[6 * 2 + 0], -15.0, 1e-12);
  EXPECT_NEAR(lv.full[6 * 2 + 5], 0.0, 1e-12);
  EXPECT_NEAR(lv.full[6 * 1 + 1], 20.0, 1e-12);
  EXPECT_NEAR(lv.full[0], -25.0, 1e-12);
  EXPECT_NEAR(lv.full[1], 20.0, 1e-12);
  EXPECT_NEAR(lv.full[5], t + 20.0, 1e-12);
}

// Loads on a bar with rigid end offsets reach the nodes through the links: a force along the bar
// acting h below the nodes adds the moment of the offset.
TEST(AssembleLoads, RigidOffsetsCarryBarLoadsAndSelfWeightToTheNodes) {
  const double h = 0.8;
  const double l = 6.0;
  Model m = base_model();
  m.nodes = {{1, {0, 0, 0}}, {2, {l, 0, 0}}};
  Bar b = bar(1, 1, 2);
  b.ecc_or = Vec3{0, 0, -h};
  b.ecc_ex = Vec3{0, 0, -h};
  m.bars = {b};
  m.supports = {fixed(1), blocked(2, {false, true, true, false, false, false})};
  const Assembled a = assemble(m);
  const double q = 100.0;
  auto lv = loads(a, one_case({BarUniform{LoadFrame::Global, 1, q, 0, 0}}));
  EXPECT_DOUBLE_EQ(lv.full[0], q * l / 2);
  EXPECT_DOUBLE_EQ(lv.full[4], -h * q * l / 2);  // My = (e x F)_y
  EXPECT_DOUBLE_EQ(lv.full[10], -h * q * l / 2);
  EXPECT_DOUBLE_EQ(fixed_end(lv, 0)[4], 0.0) << "fixed_end stays at the bar ends";

  // Self weight is a bar load like the others: it equals the same density as a global load.
  const double w = 7850 * kA * 9.81;
  Model tilted = m;
  tilted.nodes[1].pos = {l, 1.0, 2.0};
  tilted.bars[0].ecc_or = Vec3{0.3, -0.5, -h};
  const Assembled t = assemble(tilted);
  const auto sw = loads(t, one_case({SelfWeight{0, 0, -9.81}}));
  const auto uni = loads(t, one_case({BarUniform{LoadFrame::Global, 1, 0, 0, -w}}));
  for (std::size_t d = 0; d < sw.full.size(); ++d) {
    EXPECT_NEAR(sw.full[d], uni.full[d], 1e-9 * w * l * l) << d;
  }
  EXPECT_NE(sw.full[3], 0.0) << "the offset moment reaches the node";
  EXPECT_LT(max_abs_diff(fixed_end(sw, 0), fixed_end(uni, 0)), 1e-9 * w * l * l);
  // No density, no self weight.
  Model light = m;
  light.materials[0].rho.reset();
  const auto none = loads(assemble(light), one_case({SelfWeight{0, 0, -9.81}}));
  for (double v : none.full) EXPECT_EQ(v, 0.0);
}

// On varying sections the imposed deformations use the section at each point: with Iz linear
// the curvature's end moments follow the end inertias and shear terms appear.
TEST(AssembleLoads, VaryingSectionsUseTheLocalSection) {
  const double l = 4.0;
  Props p0 = props(0.03, 4e-4, 3e-4, 6e-4);
  Props p1 = props(0.015, 2e-4, 1.5e-4, 2e-4);
  Model m = cantilever(l);
  m.sections = {{1, "taper", VarLinSection{p0, p1, 'z'}}};  // iz linear, iy by the cube law
  m.materials[0].alpha_temp = 1e-5;
  const Assembled a = assemble(m);
  const double k = 1e-4;
  const double di = p1.iz - p0.iz;
  auto f = fixed_end(loads(a, one_case({ImposedStrain{1, 0, 0, 0, k}})), 0);
  EXPECT_LT(max_abs_diff(f, vec12({0, kE * k * di / l, 0, 0, 0, -kE * k * p0.iz, 0,
                                   -kE * k * di / l, 0, 0, 0, kE * k * p1.iz})),
            1e-9 * kE * k * p0.iz);
  // A thermal gradient along y is the curvature -alpha gy.
  const auto th = fixed_end(loads(a, one_case({Thermal{1, 0, -10, 0}})), 0);
  EXPECT_LT(max_abs_diff(th, f), 1e-9 * kE * k * p0.iz);
  // Axial strain: E A(xi) integrated, the end forces are the mean E A.
  f = fixed_end(loads(a, one_case({ImposedStrain{1, 1e-4, 0, 0, 0}})), 0);
  EXPECT_NEAR(f[6], kE * 1e-4 * (p0.sx + p1.sx) / 2, 1e-6);
  // A dislocation takes the section where it acts.
  const double xi = 0.25;
  const double iz_at = p0.iz + di * xi;
  f = fixed_end(loads(a, one_case({Dislocation{1, xi, {0, 0, 0, 1e-3}}})), 0);
  EXPECT_TRUE(close(f[5], kE * iz_at * 1e-3 * (6 * xi - 4) / l));
  // Linear strain over part of the bar: the integrand against the local inertia.
  auto strain = [&](double x) { return 1e-4 + (x - 0.2) / 0.5 * (3e-4 - 1e-4); };
  f = fixed_end(
      loads(a, one_case({ImposedStrainLinear{1, 0.2, 0.7, {0, 0, 0, 1e-4}, {0, 0, 0, 3e-4}}})), 0);
  const double mz_or =
      simpson([&](double x) { return kE * (p0.iz + di * x) * strain(x) * (6 * x - 4); }, 0.2, 0.7);
  const double fy_or = simpson(
      [&](double x) { return kE * (p0.iz + di * x) * strain(x) * (12 * x - 6) / l; }, 0.2, 0.7);
  EXPECT_TRUE(close(f[5], mz_or, 1e-10));
  EXPECT_TRUE(close(f[1], fy_or, 1e-10));

  // Self weight follows the area: linear for VarLin, through three stations for VarPara.
  const double rg = 7850 * 9.81;
  const auto sw = fixed_end(loads(a, one_case({SelfWeight{0, 0, -9.81}})), 0);
  const auto lin = fixed_end(loads(a, one_case({BarLinear{LoadFrame::Global, 1,
                                                          {0, 0, -rg * p0.sx},
                                                          {0, 0, -rg * p1.sx}}})),
                             0);
  EXPECT_LT(max_abs_diff(sw, lin), 1e-9 * rg * p0.sx * l * l);
  Model para = cantilever(l);
  const Props pm = props(0.02, 3e-4, 2e-4, 4e-4);
  para.sections = {{1, "haunch", VarParaSection{p0, pm, p0}}};
  const Assembled c = assemble(para);
  const auto swp = fixed_end(loads(c, one_case({SelfWeight{0, 0, -9.81}})), 0);
  const auto par = fixed_end(loads(c, one_case({BarParabolic{LoadFrame::Global, 1,
                                                             {0, 0, -rg * p0.sx},
                                                             {0, 0, -rg * pm.sx},
                                                             {0, 0, -rg * p0.sx}}})),
                             0);
  EXPECT_LT(max_abs_diff(swp, par), 1e-9 * rg * p0.sx * l * l);
  // On a constant section the shear dislocation does not depend on where it acts.
  const Assembled cst = assemble(cantilever(l));
  EXPECT_EQ(fixed_end(loads(cst, one_case({ShearDislocation{1, 0.1, 1e-3, 2e-3}})), 0),
            fixed_end(loads(cst, one_case({ShearDislocation{1, 0.9, 1e-3, 2e-3}})), 0));
}

TEST(AssembleLoads, SupportDisplacementsAndSupportFrames) {
  const double l = 5.0;
  Model m = cantilever(l);
  m.supports[0].rot_alpha = std::numbers::pi / 2;  // support x = global Y
  const Assembled a = assemble(m);
  // Two values for the same DOF: both listed, the later one acts.
  auto lv = loads(a, one_case({SupportDisp{1, {0.01}}, SupportDisp{1, {0.02, std::nullopt, 0.0}},
                               SupportDisp{1, {std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt, 1e-3}}}));
  ASSERT_EQ(lv.prescribed.size(), 4u);
  EXPECT_EQ(lv.prescribed[0], (std::pair<std::size_t, double>{0, 0.01}));
  EXPECT_EQ(lv.prescribed[1], (std::pair<std::size_t, double>{0, 0.02}));
  EXPECT_EQ(lv.prescribed[2], (std::pair<std::size_t, double>{2, 0.0}));
  EXPECT_EQ(lv.prescribed[3], (std::pair<std::size_t, double>{5, 1e-3}));
  auto u = solve(a, lv);
  // The root moves 0.02 along its support x (global Y) and turns 1e-3 about Z: rigid motion.
  EXPECT_TRUE(close(u[7], 0.02 + 1e-3 * l));
  EXPECT_TRUE(close(u[11], 1e-3));
  EXPECT_LT(std::abs(u[6]), 1e-15);

  // A force at a rotated node stays global in `full` and is turned into the support frame in
  // `rhs`.
  Model r = cantilever(l);
  r.supports.push_back(Support{2, {}, RigidSupport{}, std::numbers::pi / 6});
  const Assembled b = assemble(r);
  lv = loads(b, one_case({NodalForce{2, 100, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(lv.full[6], 100.0);
  EXPECT_TRUE(close(lv.rhs[0], 100 * std::cos(std::numbers::pi / 6)));
  EXPECT_TRUE(close(lv.rhs[1], -100 * std::sin(std::numbers::pi / 6)));
  u = solve(b, lv);
  const Eigen::Vector3d global = welv_assembly::as_mat6(*b.rotations[1]).topLeftCorner<3, 3>() *
                                 Eigen::Vector3d(u[6], u[7], u[8]);
  EXPECT_TRUE(close(global.x(), 100 * l / (kE * kA)));
  EXPECT_LT(std::abs(global.y()), 1e-15);
}

TEST(Structure, GatherAndScatterTurnThroughTheSupportFrames) {
  // Node 2 of a cantilever sits on a support turned by 30 degrees that holds its own y.
  Model m = cantilever(5.0);
  m.supports.push_back(
      Support{2, {false, true, false, false, false, false}, RigidSupport{}, std::numbers::pi / 6});
  const welv_assembly::Structure s = must(welv_assembly::build_structure(resolved(m)));
  ASSERT_EQ(s.dofs.n_free, 5u);
  const std::vector<double> full = {0, 0, 0, 0, 0, 0, 3.0, 4.0, 5.0, 0.1, 0.2, 0.3};
  std::vector<double> eq(s.dofs.n_free, 0.0);
  welv_assembly::gather_equations(s, full, eq);
  // Support frame: x' = (cos, sin), y' = (-sin, cos); y' is held and dropped.
  const double c = std::cos(std::numbers::pi / 6), sn = std::sin(std::numbers::pi / 6);
  const std::vector<double> want = {3 * c + 4 * sn, 5.0, 0.1 * c + 0.2 * sn, -0.1 * sn + 0.2 * c,
                                    0.3};
  for (std::size_t e = 0; e < want.size(); ++e) EXPECT_NEAR(eq[e], want[e], 1e-15) << e;

  // Back to global axes: what is left of each vector once its held component is taken out,
  // then a prescribed value of that component put back.
  std::vector<double> back(full.size(), 0.0);
  const std::vector<std::pair<std::size_t, double>> prescribed = {{7, 4 * c - 3 * sn}};
  welv_assembly::scatter_equations(s, eq, {}, back);
  EXPECT_NEAR(back[6], (3 * c + 4 * sn) * c, 1e-15);
  EXPECT_NEAR(back[7], (3 * c + 4 * sn) * sn, 1e-15);
  std::fill(back.begin(), back.end(), 0.0);
  welv_assembly::scatter_equations(s, eq, prescribed, back);
  for (std::size_t d = 6; d < full.size(); ++d) EXPECT_NEAR(back[d], full[d], 1e-15) << d;
}

TEST(AssembleLoads, PlaneModelEmptyCaseAndNodalForces) {
  Model m = cantilever(4.0);
  m.option = AnalysisOption::Plane;
  const Assembled a = assemble(m);
  ASSERT_EQ(a.dofs.n_free, 3u);
  // Validation refuses fz on a plane model; assembly itself keeps it in `full` only.
  auto lv = loads(a, one_case({NodalForce{2, 0, 0, 7, 0, 0, 3}}));
  EXPECT_EQ(lv.full[8], 7.0);
  EXPECT_EQ(lv.full[11], 3.0);
  EXPECT_EQ(lv.rhs, (std::vector<double>{0, 0, 3}));

  lv = loads(a, one_case({}));
  EXPECT_EQ(lv.full, std::vector<double>(12, 0.0));
  EXPECT_EQ(lv.rhs, std::vector<double>(3, 0.0));
  EXPECT_TRUE(lv.bar_loads.empty());
  EXPECT_TRUE(lv.prescribed.empty());
}

// A load whose values, or the products of the field it makes in its bar, leave the range of
// doubles with the margin a load keeps is refused as the case's load it is, with where it
// overflows; a sum of loads at a node names the load that brings it there.
TEST(AssembleLoads, ALoadBeyondTheDoublesIsRefusedWithWhereItOverflows) {
  const Assembled a = assemble(cantilever(4.0));
  struct Row {
    std::vector<Load> loads;
    std::size_t index;
    std::string load;
    std::string overflow;
  };
  const std::vector<Row> rows = {
      {{NodalForce{2, 1}, BarUniform{LoadFrame::Global, 1, 0, 0, -1e306}}, 1,
       "bar_uniform on bar 1", "the loads it puts on bar 1 or the field they make inside it"},
      {{NodalForce{2, 1e307}, NodalForce{2, 1e307}, NodalForce{2, 1}}, 1, "nodal force on node 2",
       "the case's load at node 2 along dx, which it brings to 2e307"},
  };
  for (const Row& row : rows) {
    const auto r = assemble_loads(one_case(row.loads), a.index, a.bars, a.dofs, a.rotations);
    ASSERT_FALSE(r.has_value()) << row.load;
    const auto* e = std::get_if<AssemblyError::LoadOverflow>(&r.error().kind);
    ASSERT_NE(e, nullptr) << to_string(r.error());
    EXPECT_EQ(e->load_index, row.index);
    EXPECT_EQ(e->load, row.load);
    EXPECT_EQ(e->overflow, row.overflow);
  }
  // A thousand times smaller, the same loads are assembled.
  EXPECT_TRUE(assemble_loads(one_case({BarUniform{LoadFrame::Global, 1, 0, 0, -1e303},
                                       NodalForce{2, 1e304}, NodalForce{2, 1e304}}),
                             a.index, a.bars, a.dofs, a.rotations));
}

TEST(AssembleLoads, ErrorTexts) {
  const Assembled a = assemble(cantilever(4.0));
  struct Row {
    Load load;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {SupportDisp{2, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.1}},
       "imposed displacement on a free DOF (node 2 along ry); block it with a support"},
      {SupportDisp{2, {0.1}},
       "imposed displacement on a free DOF (node 2 along dx); block it with a support"},
  };
  for (const Row& row : rows) {
    // The failing load ends the call even after good ones.
    const auto r = assemble_loads(one_case({NodalForce{2, 1}, row.load, NodalForce{2}}), a.index,
                                  a.bars, a.dofs, a.rotations);
    ASSERT_FALSE(r.has_value()) << row.expected;
    EXPECT_EQ(to_string(r.error()), row.expected);
  }
}
