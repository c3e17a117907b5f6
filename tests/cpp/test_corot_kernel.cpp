// The co-rotational beam kernel: the rotation-vector coefficients and matrices, the element's
// deformations, forces and tangent against finite differences, rigid-body motions, the linear
// element it reduces to, and its refusals in check order with their texts.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "elements/corot_beam.hpp"
#include "elements/frame.hpp"
#include "elements/stiffness.hpp"
#include "model/section.hpp"

using namespace welv_elements::corot;

// Every heap allocation of this program passes here (operator new and Eigen's aligned allocator
// both call malloc), so a test can count those made inside a call. A sanitizer build owns
// malloc itself (its runtime calls it before this program's statics exist): there the count
// is not kept and the test that reads it is skipped.
#if defined(__SANITIZE_ADDRESS__)
#define WELV_COUNTS_MALLOCS 0
#else
#define WELV_COUNTS_MALLOCS 1
namespace {
std::atomic<long> g_mallocs{0};
}
extern "C" void* __libc_malloc(std::size_t n);
extern "C" void* malloc(std::size_t n) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#endif

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kPi = std::numbers::pi;

double rel(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

// A deterministic uniform draw in [lo, hi].
struct Draw {
  std::uint64_t state;
  double operator()(double lo, double hi) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return lo + (hi - lo) * static_cast<double>(state >> 11) * 0x1.0p-53;
  }
  Vec3 vec(double half) {
    return {(*this)(-half, half), (*this)(-half, half), (*this)(-half, half)};  // left to right
  }
};

// ---- Elements built on the linear bar kernel ----

struct Fixture {
  CorotElement el;
  Mat12 k_global;  // the linear element in global axes
};

welv_model::Props props(double sx, std::optional<double> sy, std::optional<double> sz, double ix,
                        double iy, double iz) {
  welv_model::Props p;
  p.sx = sx;
  p.sy = sy;
  p.sz = sz;
  p.ix = ix;
  p.iy = iy;
  p.iz = iz;
  return p;
}

Fixture make_bar(const Vec3& a, const Vec3& b, double beta, const welv_model::Props& pr) {
  const double e = 2.1e11;
  const double g = e / (2.0 * 1.3);
  const welv_model::Vec3 pa{a.x(), a.y(), a.z()};
  const welv_model::Vec3 pb{b.x(), b.y(), b.z()};
  const welv_elements::BarAxes axes = welv_elements::local_frame(pa, pb, beta).value();
  const Mat12 k_local = welv_elements::local_stiffness_constant(pr, e, g, axes.length);
  Fixture f;
  f.el = make_corot_element(k_local, 0, 1, 7, a, b, axes.length, axes.frame);
  f.k_global = welv_elements::transform_to_global(k_local, axes.frame);
  return f;
}

// The section of the frame fixtures: E I = 2.1e6, E A = 2.1e9, no shear areas.
const welv_model::Props kFrameSection = props(0.01, std::nullopt, std::nullopt, 2e-5, 1e-5, 1e-5);
// A deep section with shear areas and unequal inertias, so that bending, torsion, shear
// flexibility and stretching all weigh in the tangent.
const welv_model::Props kDeepSection = props(0.02, 0.012, 0.009, 3e-4, 1.5e-4, 0.6e-4);

// The bars of the element tests: a skew bar rolled about its axis, a vertical one (whose frame
// takes global Y as y) and one along global X.
std::vector<Fixture> test_bars() {
  return {make_bar({0.3, -0.2, 0.5}, {1.1, 0.4, 1.2}, 0.4, kDeepSection),
          make_bar({0.0, 0.0, 0.0}, {0.0, 0.0, 0.7}, 0.0, kDeepSection),
          make_bar({1.0, 2.0, 0.0}, {1.25, 2.0, 0.0}, 0.0, kFrameSection)};
}

// State of a rigid motion: the rotation Q = exp([phi]x) about the point o, then the translation
// t. Both nodes carry the rotation vector phi.
Vec12 rigid_state(const CorotElement& el, const Vec3& phi, const Vec3& o, const Vec3& t) {
  const Mat3 q = rotation_matrix(phi);
  Vec12 u;
  u.segment<3>(0) = q * (el.x_i - o) + o + t - el.x_i;
  u.segment<3>(3) = phi;
  u.segment<3>(6) = q * (el.x_j - o) + o + t - el.x_j;
  u.segment<3>(9) = phi;
  return u;
}

ElementEval eval_ok(const CorotElement& el, const Vec12& u) {
  auto r = eval(el, u);
  EXPECT_TRUE(r.has_value()) << (r ? std::string() : to_string(r.error()));
  return r ? *r : ElementEval{};
}

double energy(const CorotElement& el, const Vec12& u) {
  const Vec7 d = eval_ok(el, u).deformations;
  return 0.5 * d.dot(el.k_nat * d);
}

// Largest |a_rc - b_rc| / sqrt(s_r s_c), s_r the largest |b| in row r: each term against the
// scale of its own rows, so that torsion and bending terms count beside the axial ones.
double scaled_diff(const Mat12& a, const Mat12& b) {
  Vec12 s;
  for (int r = 0; r < 12; ++r) s(r) = b.row(r).cwiseAbs().maxCoeff();
  double worst = 0.0;
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 12; ++c) {
      worst = std::max(worst, std::fabs(a(r, c) - b(r, c)) / std::sqrt(s(r) * s(c)));
    }
  }
  return worst;
}

}  // namespace

// ---- Coefficient functions ----

TEST(RotCoeffs, ReferenceValues) {
  struct Row {
    double theta;
    double c[5];
    double tol45;  // for c4 and c5
  };
  const Row rows[] = {
      {0.1,
       {0.99833416646828152, 0.49958347219742339, 0.16658335317184769, -0.083277792656525782,
        -0.016658731811968911},
       2e-15},
      {1.0,
       {0.84147098480789651, 0.45969769413186028, 0.15852901519210349, -0.077924403455824059,
        -0.015889351444450197},
       1e-12},
      {3.0,
       {0.047040002686622407, 0.22111027740004950, 0.10588444414593084, -0.043908950234830731,
        -0.010727006115304782},
       1e-12},
      {0.0, {1.0, 0.5, 1.0 / 6.0, -1.0 / 12.0, -1.0 / 60.0}, 0.0},
  };
  for (const Row& r : rows) {
    const RotCoeffs c = rot_coeffs(r.theta);
    const double got[5] = {c.c1, c.c2, c.c3, c.c4, c.c5};
    for (int k = 0; k < 5; ++k) {
      const double tol = k < 3 ? 2e-15 : r.tol45;
      EXPECT_LE(rel(got[k], r.c[k]), tol) << "theta " << r.theta << " c" << k + 1;
    }
  }
}

// On both sides of 0.25 the series and the closed forms give the same functions. The closed forms
// have lost digits there, the series none: th - sin th cancels to 1 % of th, costing c3 two digits
// and c5 (th (1 - cos th) - 3 (th - sin th)) / th^5 almost four, since its two terms are 480
// times the difference; c4 loses between two and three.
TEST(RotCoeffs, SeriesAndClosedFormsMeetAtTheSwitch) {
  const RotCoeffs closed = rot_coeffs(kSeriesBelow);
  const RotCoeffs series = rot_coeffs(std::nextafter(kSeriesBelow, 0.0));
  const double a[5] = {closed.c1, closed.c2, closed.c3, closed.c4, closed.c5};
  const double b[5] = {series.c1, series.c2, series.c3, series.c4, series.c5};
  const double tol[5] = {1e-15, 1e-15, 1e-14, 1e-13, 5e-12};
  for (int k = 0; k < 5; ++k) EXPECT_LE(rel(b[k], a[k]), tol[k]) << "c" << k + 1;
}

// R(theta) is the rotation by |theta| about theta; J maps a chart increment to the spatial spin,
// R(theta + h v) R(theta)^T = I + h [J v]x + O(h^2); D is the derivative of J^T g.
TEST(RotationVector, MatrixJacobianAndDerivative) {
  const Vec3 g(0.7, -1.3, 2.1);
  const Vec3 v(-0.4, 0.9, 0.3);
  const Vec3 axis = Vec3(1.0, -2.0, 0.5).normalized();
  for (const double angle : {0.0, 1e-9, 0.1, 0.2499, 0.25, 0.7, 2.0, 3.1}) {
    const Vec3 th = angle * axis;
    const Mat3 r = rotation_matrix(th);
    const Mat3 ref = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
    EXPECT_LE((r - ref).cwiseAbs().maxCoeff(), 1e-15) << angle;

    const double h = 1e-6;
    const Mat3 spin = (rotation_matrix(th + h * v) - rotation_matrix(th - h * v)) / (2.0 * h) *
                      r.transpose();
    const Vec3 w = left_jacobian(th) * v;
    EXPECT_LE((spin - welv_elements::skew(w)).cwiseAbs().maxCoeff(), 1e-9) << angle;

    Mat3 fd;
    for (int k = 0; k < 3; ++k) {
      const Vec3 dk = Vec3::Unit(k) * h;
      fd.col(k) = (left_jacobian(th + dk) - left_jacobian(th - dk)).transpose() * g / (2.0 * h);
    }
    EXPECT_LE((d_jl_t_g(th, g) - fd).cwiseAbs().maxCoeff(), 1e-9) << angle;
  }
}

// ---- The element ----

// At the undeformed state the element is the linear bar: no deformation, no force, and the
// tangent is the linear stiffness in global axes. For small states the forces follow it to
// second order, in global and in local axes.
TEST(CorotElement, ReducesToTheLinearElement) {
  Draw draw{11};
  for (const Fixture& f : test_bars()) {
    const ElementEval at_rest = eval_ok(f.el, Vec12::Zero());
    EXPECT_LE(at_rest.deformations.cwiseAbs().maxCoeff(), 1e-15);
    EXPECT_LE(at_rest.f_global.cwiseAbs().maxCoeff(), 1e-15 * f.k_global.cwiseAbs().maxCoeff());
    EXPECT_LE(scaled_diff(at_rest.k_t, f.k_global), 1e-12);

    for (int trial = 0; trial < 4; ++trial) {
      const double eps = 1e-6;
      Vec12 u;
      for (int k = 0; k < 12; ++k) u(k) = eps * draw(-1.0, 1.0) * (k % 6 < 3 ? f.el.l0 : 1.0);
      const ElementEval ev = eval_ok(f.el, u);
      const Vec12 lin = f.k_global * u;
      EXPECT_LE((ev.f_global - lin).cwiseAbs().maxCoeff(), 1e-5 * lin.cwiseAbs().maxCoeff());
      Vec12 u_local;
      for (int b = 0; b < 4; ++b) u_local.segment<3>(3 * b) = f.el.r0 * u.segment<3>(3 * b);
      const Vec12 lin_local = f.el.k_local * u_local;
      EXPECT_LE((ev.f_local - lin_local).cwiseAbs().maxCoeff(),
                1e-5 * lin_local.cwiseAbs().maxCoeff());
    }
  }
}

// A rigid motion, with rotations up to the chart limit, deforms nothing and loads nothing.
TEST(CorotElement, RigidMotionsGiveNoForces) {
  Draw draw{5};
  for (const Fixture& f : test_bars()) {
    const double k_max = f.el.k_nat.cwiseAbs().maxCoeff();
    const Vec3 bar_axis = f.el.r0.row(0).transpose();
    std::vector<Vec12> states = {
        rigid_state(f.el, 3.1 * bar_axis, f.el.x_i, Vec3::Zero()),
        rigid_state(f.el, Vec3(0.0, 0.0, kPi / 2.0), f.el.x_j, Vec3(0.1, 0.2, -0.3)),
    };
    for (int k = 0; k < 6; ++k) {
      const Vec3 phi = draw(0.0, 3.0) * draw.vec(1.0).normalized();
      states.push_back(rigid_state(f.el, phi, draw.vec(2.0), draw.vec(1.0)));
    }
    for (const Vec12& u : states) {
      const ElementEval ev = eval_ok(f.el, u);
      EXPECT_LE(ev.deformations.cwiseAbs().maxCoeff(), 1e-14) << u.transpose();
      EXPECT_LE(ev.f_global.cwiseAbs().maxCoeff(), 1e-13 * k_max) << u.transpose();
    }
  }
}

// Deformations with closed forms. The local rotations are sines: the frame follows the mean of
// the two carried y axes, so turning one end by phi about the axis twists the ends by
// -sin(phi/2) and +sin(phi/2); turning both ends by beta about local z without moving the nodes
// bends both by sin(beta). A stretch by delta is the elongation delta and the tension
// EA delta / l0, which the local forces carry as -N at the origin and +N at the extremity.
TEST(CorotElement, DeformationsOfSimpleStates) {
  const Fixture f = make_bar({0.3, -0.2, 0.5}, {1.1, 0.4, 1.2}, 0.4, kDeepSection);
  const Vec3 x = f.el.r0.row(0).transpose();
  const Vec3 z = f.el.r0.row(2).transpose();
  const double phi = 0.6;
  const double beta = 0.5;
  const double delta = 1e-3;
  struct Row {
    const char* what;
    Vec12 u;
    Vec7 d;
  };
  Vec12 twist = Vec12::Zero();
  twist.segment<3>(9) = phi * x;
  Vec12 bend = Vec12::Zero();
  bend.segment<3>(3) = beta * z;
  bend.segment<3>(9) = beta * z;
  Vec12 stretch = Vec12::Zero();
  stretch.segment<3>(6) = delta * x;
  const double sp = std::sin(phi / 2.0);
  const double sb = std::sin(beta);
  const Row rows[] = {
      {"twist", twist, (Vec7() << 0.0, -sp, 0.0, 0.0, sp, 0.0, 0.0).finished()},
      {"bend", bend, (Vec7() << 0.0, 0.0, 0.0, sb, 0.0, 0.0, sb).finished()},
      {"stretch", stretch, (Vec7() << delta, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0).finished()},
  };
  for (const Row& r : rows) {
    const ElementEval ev = eval_ok(f.el, r.u);
    EXPECT_LE((ev.deformations - r.d).cwiseAbs().maxCoeff(), 1e-15) << r.what;
  }
  const ElementEval ev = eval_ok(f.el, stretch);
  const double n = f.el.k_local(6, 6) * delta;
  EXPECT_LE(rel(ev.f_local(0), -n), 1e-12);
  EXPECT_LE(rel(ev.f_local(6), n), 1e-12);
  EXPECT_LE((ev.f_global.segment<3>(6) - n * x).norm(), 1e-12 * n);
  EXPECT_LE((ev.f_global.segment<3>(0) + n * x).norm(), 1e-12 * n);
}

// A small displacement of a bar far from the origin keeps its digits: the elongation is that of
// the displacement difference, not of two rounded deformed positions (whose spacing near 1000 is
// 1.1e-13, a relative error of 1e-4 on a stretch of 1e-9 and all of a sag's 4e-14).
TEST(CorotElement, SmallElongationsFarFromTheOrigin) {
  const Fixture f = make_bar({1000.0, 1000.0, 0.0}, {1000.25, 1000.0, 0.0}, 0.0, kFrameSection);
  struct Row {
    const char* what;
    Vec3 u_j;
    double elongation;  // sqrt(0.25^2 + ...) - 0.25 to double precision
  };
  const Row rows[] = {
      {"stretch", {1e-9, 0.0, 0.0}, 1e-9},
      {"sag", {0.0, 1e-7, 0.0}, 2e-14 - 8e-28},
  };
  for (const Row& r : rows) {
    Vec12 u = Vec12::Zero();
    u.segment<3>(6) = r.u_j;
    EXPECT_LE(rel(eval_ok(f.el, u).deformations(0), r.elongation), 1e-14) << r.what;
  }
}

// At random states with large rotations: f_global is the gradient of the energy
// 1/2 d_n^T k_nat d_n, k_t the derivative of f_global, and k_t is symmetric.
TEST(CorotElement, TangentIsTheDerivativeOfTheForces) {
  Draw draw{2024};
  for (const Fixture& f : test_bars()) {
    const double l = f.el.l0;
    for (int trial = 0; trial < 8; ++trial) {
      // A rigid motion with a rotation up to 2.6 rad, then deformation: node moves up to 8 % of
      // the length and chart increments up to 0.25 rad, per component (so |theta| stays below
      // 3.04, inside the chart).
      const Vec3 phi = draw(0.0, 2.6) * draw.vec(1.0).normalized();
      Vec12 u = rigid_state(f.el, phi, draw.vec(1.0), draw.vec(0.5 * l));
      u.segment<3>(0) += draw.vec(0.08 * l);
      u.segment<3>(6) += draw.vec(0.08 * l);
      u.segment<3>(3) += draw.vec(0.25);
      u.segment<3>(9) += draw.vec(0.25);
      const auto r = eval(f.el, u);
      ASSERT_TRUE(r.has_value()) << to_string(r.error());
      const ElementEval& ev = *r;
      ASSERT_GT(ev.deformations.segment<6>(1).cwiseAbs().maxCoeff(), 0.01);

      Vec12 grad;
      Mat12 fd;
      for (int k = 0; k < 12; ++k) {
        const double h = 1e-6 * (k % 6 < 3 ? l : 1.0);
        Vec12 up = u;
        Vec12 dn = u;
        up(k) += h;
        dn(k) -= h;
        grad(k) = (energy(f.el, up) - energy(f.el, dn)) / (2.0 * h);
        fd.col(k) = (eval_ok(f.el, up).f_global - eval_ok(f.el, dn).f_global) / (2.0 * h);
      }
      EXPECT_LE((ev.f_global - grad).cwiseAbs().maxCoeff(),
                1e-7 * ev.f_global.cwiseAbs().maxCoeff())
          << "trial " << trial;
      EXPECT_LE(scaled_diff(fd, ev.k_t), 1e-7) << "trial " << trial;
      EXPECT_LE(scaled_diff(ev.k_t.transpose(), ev.k_t), 1e-12) << "trial " << trial;
    }
  }
}

// Evaluations, accepted or refused, work on fixed-size matrices only.
TEST(CorotElement, EvaluationAllocatesNothing) {
#if !WELV_COUNTS_MALLOCS
  GTEST_SKIP() << "a sanitizer build keeps no count of allocations";
#else
  const Fixture f = make_bar({0.3, -0.2, 0.5}, {1.1, 0.4, 1.2}, 0.4, kDeepSection);
  Vec12 moved = rigid_state(f.el, Vec3(0.4, 1.9, -0.7), f.el.x_i, Vec3(0.1, 0.0, 0.2));
  moved(4) += 0.2;
  Vec12 refused = Vec12::Zero();
  refused(3) = 3.2;
  const long before = g_mallocs.load();
  const auto accepted = eval(f.el, moved);
  const auto rejected = eval(f.el, refused);
  const long after = g_mallocs.load();
  EXPECT_TRUE(accepted.has_value());
  EXPECT_FALSE(rejected.has_value());
  EXPECT_EQ(after - before, 0);
#endif
}

// ---- Refusals ----

TEST(CorotElement, RefusalsInCheckOrder) {
  using Kind = CorotInvalid::Kind;
  // Along global X, local y = global Y and z = global Z, l0 = 1.
  const Fixture f = make_bar({0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, 0.0, kFrameSection);
  auto state = [](Vec3 ui, Vec3 ti, Vec3 uj, Vec3 tj) {
    Vec12 u;
    u << ui, ti, uj, tj;
    return u;
  };
  const Vec3 o = Vec3::Zero();
  const Vec3 below_chart(std::nextafter(kChartLimit, 0.0), 0.0, 0.0);
  const Vec3 collapse(-1.0 + 1.0 / 1024.0 * 1e-3, 0.0, 0.0);  // ln = l0 / 1024000
  const Vec3 quarter_z(0.0, 0.0, kPi / 2.0);  // carries y along -X, onto the chord
  struct Row {
    const char* what;
    Vec12 u;
    std::optional<CorotInvalid> want;  // nothing: accepted
    double value_tol;
  };
  const Row rows[] = {
      {"chart at i, reported before j", state(o, {3.2, 0, 0}, o, {0, 3.3, 0}),
       CorotInvalid{Kind::NodalRotationAtChartLimit, 3.2}, 0.0},
      {"chart at j before the chord", state(o, o, collapse, {0, 0, -3.25}),
       CorotInvalid{Kind::NodalRotationAtChartLimit, 3.25}, 0.0},
      {"chart limit itself", state(o, {kChartLimit, 0, 0}, o, o),
       CorotInvalid{Kind::NodalRotationAtChartLimit, kChartLimit}, 0.0},
      {"infinite rotation", state(o, o, o, {kInf, 0, 0}),
       CorotInvalid{Kind::NodalRotationAtChartLimit, kInf}, 0.0},
      {"just below the chart limit (rigid twist)",
       state(o, below_chart, o, below_chart), std::nullopt, 0.0},
      {"chord before the auxiliary vector", state(o, quarter_z, collapse, quarter_z),
       CorotInvalid{Kind::ChordCollapsed, 1.0 / 1024000.0}, 1e-9},
      {"chord just below 1e-6 l0", state(o, o, {-1.0, std::nextafter(1e-6, 0.0), 0.0}, o),
       CorotInvalid{Kind::ChordCollapsed, std::nextafter(1e-6, 0.0)}, 0.0},
      // ln = 1e-6 l0 exactly passes the chord check; the chord now stands along Z, a quarter
      // turn from the unturned nodes, which the local-rotation check refuses.
      {"chord exactly 1e-6 l0", state(o, o, {-1.0, 0.0, 1e-6}, o),
       CorotInvalid{Kind::LocalRotationTooLarge, 1.0}, 1e-15},
      {"auxiliary vector before the local rotation", state(o, quarter_z, o, quarter_z),
       CorotInvalid{Kind::AuxiliaryParallel, 0.0}, 1e-15},
      {"local rotation at j above 0.7", state(o, o, o, {0.0, 0.8, 0.0}),
       CorotInvalid{Kind::LocalRotationTooLarge, std::sin(0.8)}, 1e-15},
      {"NaN rotation passes every check", state(o, {kNaN, 0, 0}, o, o), std::nullopt, 0.0},
      {"NaN translation passes every check", state({kNaN, 0, 0}, o, o, o), std::nullopt, 0.0},
  };
  for (const Row& r : rows) {
    const auto got = eval(f.el, r.u);
    if (!r.want) {
      EXPECT_TRUE(got.has_value()) << r.what << ": " << to_string(got.error());
      continue;
    }
    ASSERT_FALSE(got.has_value()) << r.what;
    EXPECT_EQ(got.error().kind, r.want->kind) << r.what << ": " << to_string(got.error());
    if (r.value_tol == 0.0) {
      EXPECT_EQ(got.error().value, r.want->value) << r.what;
    } else {
      EXPECT_NEAR(got.error().value, r.want->value, r.value_tol * std::max(1.0, r.want->value))
          << r.what;
    }
  }
}

TEST(CorotInvalid, Texts) {
  using Kind = CorotInvalid::Kind;
  struct Row {
    CorotInvalid e;
    const char* text;
  };
  const Row rows[] = {
      {{Kind::ChordCollapsed, 9.765625e-7}, "deformed chord collapsed (ln/l0 = 9.766e-7)"},
      {{Kind::ChordCollapsed, 0.0}, "deformed chord collapsed (ln/l0 = 0.000e0)"},
      {{Kind::AuxiliaryParallel, 6.123233995736766e-17},
       "auxiliary vector parallel to the chord (|e1 x p| = 6.123e-17)"},
      {{Kind::LocalRotationTooLarge, 0.70000000001},
       "local deformational rotation |s| = 0.7 exceeds the co-rotational small-local-rotation "
       "guard 0.7 (refine the mesh or add substeps)"},
      {{Kind::NodalRotationAtChartLimit, 3.101592653589793},
       "nodal rotation |theta| = 3.102 rad reaches the rotation-vector chart limit (pi); rotations "
       "beyond pi are not supported"},
      {{Kind::NodalRotationAtChartLimit, kInf},
       "nodal rotation |theta| = inf rad reaches the rotation-vector chart limit (pi); rotations "
       "beyond pi are not supported"},
  };
  for (const Row& r : rows) EXPECT_EQ(to_string(r.e), r.text);
}
