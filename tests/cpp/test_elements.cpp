#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "elements/beam.hpp"
#include "elements/elements.hpp"
#include "elements/released_ends.hpp"
#include "model/bar.hpp"
#include "model/section.hpp"

using namespace welv_elements;
using welv_model::Props;
using welv_model::SoilProps;
using welv_model::SoilZone;
using welv_model::Vec3;

namespace {

constexpr double kE = 3.0e10;
constexpr double kG = 1.25e10;
constexpr double kL = 4.0;

Props section(double sx, double ix, double iy, double iz) {
  Props p;
  p.sx = sx;
  p.ix = ix;
  p.iy = iy;
  p.iz = iz;
  return p;
}

const Props kRect = section(0.3, 0.004, 0.0025, 0.0016);

// Largest |a - b| relative to the largest |b|.
double rel_diff(const Mat12& a, const Mat12& b) {
  return (a - b).cwiseAbs().maxCoeff() / b.cwiseAbs().maxCoeff();
}

// The textbook Euler-Bernoulli space-frame matrix, written out independently of the kernels.
Mat12 classical_beam(const Props& p, double e, double g, double l) {
  Mat12 k = Mat12::Zero();
  auto sym = [&k](int i, int j, double v) {
    k(i, j) = v;
    k(j, i) = v;
  };
  sym(0, 0, e * p.sx / l), sym(6, 6, e * p.sx / l), sym(0, 6, -e * p.sx / l);
  sym(3, 3, g * p.ix / l), sym(9, 9, g * p.ix / l), sym(3, 9, -g * p.ix / l);
  const double a = 12 * e * p.iz / (l * l * l), b = 6 * e * p.iz / (l * l);
  const double c = 4 * e * p.iz / l, d = 2 * e * p.iz / l;
  sym(1, 1, a), sym(7, 7, a), sym(1, 7, -a), sym(1, 5, b), sym(1, 11, b), sym(5, 7, -b),
      sym(7, 11, -b), sym(5, 5, c), sym(11, 11, c), sym(5, 11, d);
  const double a2 = 12 * e * p.iy / (l * l * l), b2 = 6 * e * p.iy / (l * l);
  const double c2 = 4 * e * p.iy / l, d2 = 2 * e * p.iy / l;
  sym(2, 2, a2), sym(8, 8, a2), sym(2, 8, -a2), sym(2, 4, -b2), sym(2, 10, -b2), sym(4, 8, b2),
      sym(8, 10, b2), sym(4, 4, c2), sym(10, 10, c2), sym(4, 10, d2);
  return k;
}

Vec3d v3(const Vec3& v) { return {v.x, v.y, v.z}; }

// Global rigid-body motion of the two bar ends: translation u plus rotation theta about the
// origin of coordinates.
Vec12 rigid_motion(const Vec3d& u, const Vec3d& theta, const Vec3d& p1, const Vec3d& p2) {
  Vec12 m;
  m.segment<3>(0) = u + theta.cross(p1);
  m.segment<3>(3) = theta;
  m.segment<3>(6) = u + theta.cross(p2);
  m.segment<3>(9) = theta;
  return m;
}

}  // namespace

TEST(LocalFrame, Axes) {
  const double pi = std::numbers::pi;
  struct Row {
    Vec3 p1, p2;
    double beta;
    Vec3d x, y, z;
    double length;
  };
  const Row rows[] = {
      // Vertical bar going up: y along global Y, z along global -X.
      {{0, 0, 0}, {0, 0, 5}, 0.0, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, 5.0},
      // Vertical bar going down: z = x cross Y.
      {{0, 0, 5}, {0, 0, 0}, 0.0, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}, 5.0},
      {{0, 0, 0}, {4, 0, 0}, 0.0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 4.0},
      {{0, 0, 0}, {4, 0, 0}, pi / 2, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}, 4.0},
      {{1, 1, 0}, {1, 4, 0}, 0.0, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, 3.0},
      // Inclined 3-4-5 bar in the XZ plane: z is the upward normal.
      {{0, 0, 0}, {3, 0, 4}, 0.0, {0.6, 0, 0.8}, {0, 1, 0}, {-0.8, 0, 0.6}, 5.0},
      // Almost vertical (offset 1e-10 of the length): treated as vertical.
      {{0, 0, 0}, {1e-10, 0, 1}, 0.0, {1e-10, 0, 1}, {0, 1, 0}, {-1, 0, 1e-10}, 1.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "to (" << r.p2.x << ", " << r.p2.y << ", " << r.p2.z
                                    << ") beta " << r.beta);
    const auto f = local_frame(r.p1, r.p2, r.beta);
    ASSERT_TRUE(f.has_value());
    EXPECT_NEAR(f->length, r.length, 1e-15);
    EXPECT_LT((f->frame.row(0).transpose() - r.x).norm(), 1e-15);
    EXPECT_LT((f->frame.row(1).transpose() - r.y).norm(), 1e-15);
    EXPECT_LT((f->frame.row(2).transpose() - r.z).norm(), 1e-15);
    // Right-handed orthonormal triad.
    EXPECT_LT((f->frame * f->frame.transpose() - Mat3::Identity()).norm(), 1e-15);
    EXPECT_NEAR(f->frame.determinant(), 1.0, 1e-15);
  }
}

TEST(LocalFrame, ZeroLength) {
  const auto f = local_frame({1, 2, 3}, {1, 2, 3 + 1e-17}, 0.0);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error(), ElemError::ZeroLength);
  EXPECT_EQ(to_string(f.error()), "bar has zero length");
  EXPECT_EQ(debug_name(f.error()), "ZeroLength");
  EXPECT_FALSE(local_frame({0, 0, 0}, {0, 0, 0}, 0.3).has_value());
  EXPECT_TRUE(local_frame({0, 0, 0}, {1e-15, 0, 0}, 0.0).has_value());
}

TEST(LocalStiffness, EulerBernoulliEqualsClassicalMatrix) {
  const Mat12 k = local_stiffness_constant(kRect, kE, kG, kL);
  EXPECT_LT(rel_diff(k, classical_beam(kRect, kE, kG, kL)), 1e-14);
  EXPECT_NEAR(k(2, 4), -6 * kE * kRect.iy / (kL * kL), 1e-6);
  EXPECT_NEAR(k(1, 5), 6 * kE * kRect.iz / (kL * kL), 1e-6);
  EXPECT_EQ(k, k.transpose());
}

TEST(LocalStiffness, TimoshenkoTerms) {
  struct Row {
    PlaneDofs dofs;
    double sign;
    bool shear_y;  // sy given (x-y plane), else sz (x-z plane)
    double inertia;
  };
  const Row rows[] = {{kPlaneXY, 1.0, true, kRect.iz}, {kPlaneXZ, -1.0, false, kRect.iy}};
  for (const Row& r : rows) {
    Props p = kRect;
    const double as = 0.25;
    (r.shear_y ? p.sy : p.sz) = as;
    const Mat12 k = local_stiffness_constant(p, kE, kG, kL);
    const double ei = kE * r.inertia;
    const double phi = 12 * ei / (kG * as * kL * kL);
    const double k11 = (4 + phi) * ei / (kL * (1 + phi));
    const double k12 = (2 - phi) * ei / (kL * (1 + phi));
    const double shear = 12 * ei / (kL * kL * kL * (1 + phi));
    const double m = 6 * ei / (kL * kL * (1 + phi));
    const auto [d1, r1, d2, r2] = r.dofs;
    const double tol = 1e-12;
    EXPECT_NEAR(k(r1, r1) / k11, 1.0, tol);
    EXPECT_NEAR(k(r2, r2) / k11, 1.0, tol);
    EXPECT_NEAR(k(r1, r2) / k12, 1.0, tol);
    EXPECT_NEAR(k(d1, d1) / shear, 1.0, tol);
    EXPECT_NEAR(k(d1, d2) / -shear, 1.0, tol);
    EXPECT_NEAR(k(d1, r1) / (r.sign * m), 1.0, tol);
    EXPECT_NEAR(k(d2, r2) / (-r.sign * m), 1.0, tol);
    // The other plane keeps its Euler-Bernoulli terms.
    const Mat12 eb = classical_beam(kRect, kE, kG, kL);
    const PlaneDofs other = r.shear_y ? kPlaneXZ : kPlaneXY;
    EXPECT_NEAR(k(other.d1, other.r1), eb(other.d1, other.r1), 1e-4);
    EXPECT_NEAR(k(other.r1, other.r2), eb(other.r1, other.r2), 1e-4);
  }
}

// A Plane model may leave iy (and ix) at 0: that plane has no stiffness, and no NaN may reach the
// matrix, since a frame change mixes every entry of a 3x3 block.
TEST(LocalStiffness, ZeroInertiaPlaneIsEmptyAndFinite) {
  Props p = section(0.3, 0.0, 0.0, 0.0016);
  p.sz = 0.2;
  const Mat12 k = local_stiffness_constant(p, kE, kG, kL);
  EXPECT_TRUE(k.allFinite());
  for (int i : {2, 4, 8, 10, 3, 9}) {
    EXPECT_EQ(k.row(i).cwiseAbs().maxCoeff(), 0.0) << i;
  }
  EXPECT_GT(k(5, 5), 0.0);
  const auto f = local_frame({0, 0, 0}, {3, 4, 0}, 0.2);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(transform_to_global(k, f->frame).allFinite());
}

TEST(LocalStiffness, GlobalMatrixHasRigidBodyModes) {
  Props p = kRect;
  p.sy = 0.2;
  const Vec3 p1{1.0, -2.0, 0.5}, p2{4.0, 2.0, 3.0};
  const auto f = local_frame(p1, p2, 0.7);
  ASSERT_TRUE(f.has_value());
  const Mat12 kl = local_stiffness_constant(p, kE, kG, f->length);
  const Mat12 kg = transform_to_global(kl, f->frame);
  const double scale = kg.cwiseAbs().maxCoeff();
  for (int c = 0; c < 6; ++c) {
    Vec3d u = Vec3d::Zero(), theta = Vec3d::Zero();
    (c < 3 ? u : theta)(c % 3) = 1.0;
    const Vec12 r = matvec12(kg, rigid_motion(u, theta, v3(p1), v3(p2)));
    EXPECT_LT(r.cwiseAbs().maxCoeff(), 1e-11 * scale) << "mode " << c;
  }
  // Stretching along the bar is resisted by exactly EA/L.
  Vec12 stretch = Vec12::Zero();
  stretch.segment<3>(6) = f->frame.row(0).transpose();
  EXPECT_NEAR(stretch.dot(matvec12(kg, stretch)) / (kE * p.sx / f->length), 1.0, 1e-12);
}

// The block transform is written out for speed; it must give the very bits of the block product
// F^T B F it stands for, signed zeros and infinities included, for any frame.
TEST(FrameChange, TransformHasTheBitsOfTheBlockProduct) {
  std::uint64_t state = 12345;
  auto next = [&] {  // a small LCG: the test needs no statistical quality, only spread
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1.0p-53;  // [0, 1)
  };
  const double special[] = {0.0, -0.0, 1.0, -1.0, 1e300, -1e-310, INFINITY};
  for (int trial = 0; trial < 2000; ++trial) {
    // Frames of general bars, and of bars along the axes (exact zeros and ones in the frame).
    const int axis = trial % 3;
    const Vec3 p2 = trial % 2 == 0
                        ? Vec3{next() - 0.5, next() - 0.5, next() - 0.5}
                        : Vec3{double(axis == 0), double(axis == 1), double(axis == 2)};
    const auto f = local_frame({0, 0, 0}, p2, trial % 4 == 1 ? 0.0 : 6 * next());
    ASSERT_TRUE(f.has_value());
    Mat12 k;
    for (int i = 0; i < 144; ++i) {
      const bool pick_special = next() < 0.2;
      k.data()[i] = pick_special ? special[(trial + i) % 7] : (next() - 0.5) * std::exp(40 * next());
    }
    const Mat12 kg = transform_to_global(k, f->frame);
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        const Mat3 block = f->frame.transpose() * k.block<3, 3>(3 * a, 3 * b) * f->frame;
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) {
            const double want = block(i, j);
            const double got = kg(3 * a + i, 3 * b + j);
            if (std::isnan(want)) {
              EXPECT_TRUE(std::isnan(got));
            } else {
              EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
                  << "trial " << trial << " entry (" << 3 * a + i << ", " << 3 * b + j << ")";
            }
          }
        }
      }
    }
  }
}

TEST(FrameChange, TransformAndCongruenceAgreeWithFullProduct) {
  const auto f = local_frame({0, 0, 0}, {2, -1, 3}, -0.4);
  ASSERT_TRUE(f.has_value());
  Mat12 t = Mat12::Zero();
  for (int b = 0; b < 4; ++b) t.block<3, 3>(3 * b, 3 * b) = f->frame;
  Mat12 k = Mat12::Zero();
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) k(i, j) = std::sin(1.0 + i * 12 + j);  // any full matrix
  const Mat12 expected = t.transpose() * k * t;
  EXPECT_LT(rel_diff(transform_to_global(k, f->frame), expected), 1e-14);
  EXPECT_LT(rel_diff(congruence12(k, t), expected), 1e-15);
  Vec12 v;
  for (int i = 0; i < 12; ++i) v[i] = i - 5.5;
  EXPECT_LT((matvec12(k, v) - k * v).norm(), 1e-13);
}

TEST(Exc, EndMotionFromNodeMotion) {
  const Vec3 e1{0.5, -0.2, 1.5}, e2{-0.3, 0.0, 2.0};
  Vec12 node;
  for (int i = 0; i < 12; ++i) node[i] = 0.1 * (i + 1) * (i % 2 ? -1 : 1);
  const Vec12 end = exc_transform(e1, e2) * node;
  const Vec3d t1 = node.segment<3>(3), t2 = node.segment<3>(9);
  EXPECT_LT((end.segment<3>(0) - (node.segment<3>(0) + t1.cross(v3(e1)))).norm(), 1e-15);
  EXPECT_LT((end.segment<3>(6) - (node.segment<3>(6) + t2.cross(v3(e2)))).norm(), 1e-15);
  EXPECT_EQ(end.segment<3>(3), t1);
  EXPECT_EQ(end.segment<3>(9), t2);

  EXPECT_EQ(exc_transform(std::nullopt, std::nullopt), Mat12::Identity());
  const Mat12 only_ex = exc_transform(std::nullopt, e2);
  EXPECT_EQ(only_ex.topRows<6>(), Mat12::Identity().topRows<6>());

  // The links' vector forms are the transform's: T u for the motions, T^T f for the forces.
  const std::optional<EndOffsets> links = EndOffsets{e1, e2};
  const Mat12 t = links->transform();
  EXPECT_LT((end_motions(links, node) - t * node).norm(), 1e-15);
  EXPECT_LT((to_nodes(links, node) - t.transpose() * node).norm(), 1e-15);
  // And a matrix on the ends reaches the nodes as T^T K T, for two links or one.
  Mat12 k;
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 12; ++j) k(i, j) = std::sin(1.3 * i + 0.7 * j) + (i == j ? 4.0 : 0.0);
  }
  EXPECT_LT((through_links(*links, k) - t.transpose() * k * t).cwiseAbs().maxCoeff(), 1e-13);
  const Mat12 one = EndOffsets{std::nullopt, e2}.transform();
  EXPECT_LT((through_links(EndOffsets{std::nullopt, e2}, k) - one.transpose() * k * one)
                .cwiseAbs()
                .maxCoeff(),
            1e-13);
  EXPECT_EQ(end_motions(std::nullopt, node), node);
  EXPECT_EQ(to_nodes(std::nullopt, node), node);
}

// A bar between offset ends keeps its rigid-body modes about the nodes.
TEST(Exc, OffsetBarHasRigidBodyModes) {
  const Vec3 n1{0, 0, 0}, n2{10, 0, 0};
  const Vec3 e1{0.4, 0.0, -1.2}, e2{-0.4, 0.3, -1.0};
  const Vec3 b1{n1.x + e1.x, n1.y + e1.y, n1.z + e1.z}, b2{n2.x + e2.x, n2.y + e2.y, n2.z + e2.z};
  const auto f = local_frame(b1, b2, 0.0);
  ASSERT_TRUE(f.has_value());
  const Mat12 kl = local_stiffness_constant(kRect, kE, kG, f->length);
  const Mat12 kg = transform_to_global(kl, f->frame);
  const Mat12 ke = congruence12(kg, exc_transform(e1, e2));
  const double scale = ke.cwiseAbs().maxCoeff();
  for (int c = 0; c < 6; ++c) {
    Vec3d u = Vec3d::Zero(), theta = Vec3d::Zero();
    (c < 3 ? u : theta)(c % 3) = 1.0;
    const Vec12 r = matvec12(ke, rigid_motion(u, theta, v3(n1), v3(n2)));
    EXPECT_LT(r.cwiseAbs().maxCoeff(), 1e-11 * scale) << "mode " << c;
  }
}

TEST(Releases, RotationReleaseAtOrigin) {
  const Mat12 k = local_stiffness_constant(kRect, kE, kG, kL);
  const int dofs[] = {5, 5};  // the second release of the same DOF has a zero pivot
  const Condensation c = condense_releases(k, dofs);
  ASSERT_EQ(c.ops.size(), 1u);
  EXPECT_EQ(c.ops[0].dof, 5);
  EXPECT_EQ(c.ops[0].pivot, k(5, 5));
  EXPECT_EQ(c.ops[0].column, k.col(5));
  EXPECT_EQ(c.k.row(5).cwiseAbs().maxCoeff(), 0.0);
  EXPECT_EQ(c.k.col(5).cwiseAbs().maxCoeff(), 0.0);
  EXPECT_NEAR(c.k(1, 1) / (3 * kE * kRect.iz / (kL * kL * kL)), 1.0, 1e-14);
  // x-z plane and axial terms untouched.
  EXPECT_EQ(c.k(2, 4), k(2, 4));
  EXPECT_EQ(c.k(0, 6), k(0, 6));

  // Propped cantilever under a uniform load q: replaying the step on the clamped fixed-end vector.
  const double q = 7.0;
  Vec12 f = Vec12::Zero();
  f[1] = q * kL / 2, f[5] = q * kL * kL / 12, f[7] = q * kL / 2, f[11] = -q * kL * kL / 12;
  const Vec12 r = ReleaseOp::apply_vec(c.ops, f);
  EXPECT_NEAR(r[1], 3 * q * kL / 8, 1e-12);
  EXPECT_NEAR(r[7], 5 * q * kL / 8, 1e-12);
  EXPECT_EQ(r[5], 0.0);
  EXPECT_NEAR(r[11], -q * kL * kL / 8, 1e-12);
  EXPECT_EQ(ReleaseOp::apply_vec({}, f), f);
}

// Sequential condensation equals the Schur complement over the released set.
TEST(Releases, MatchSchurComplement) {
  Props p = kRect;
  p.sz = 0.15;
  const Mat12 k = local_stiffness_constant(p, kE, kG, kL);
  struct Row {
    std::vector<int> released;
  };
  const Row rows[] = {{{4}}, {{11}}, {{4, 10}}, {{5, 11, 4}}, {{4, 5, 10, 11}}};
  for (const Row& r : rows) {
    const Condensation c = condense_releases(k, r.released);
    ASSERT_EQ(c.ops.size(), r.released.size());
    std::vector<int> kept;
    for (int i = 0; i < 12; ++i)
      if (std::find(r.released.begin(), r.released.end(), i) == r.released.end()) kept.push_back(i);
    const int nb = static_cast<int>(r.released.size()), na = static_cast<int>(kept.size());
    Eigen::MatrixXd kaa(na, na), kab(na, nb), kbb(nb, nb);
    for (int i = 0; i < na; ++i) {
      for (int j = 0; j < na; ++j) kaa(i, j) = k(kept[i], kept[j]);
      for (int j = 0; j < nb; ++j) kab(i, j) = k(kept[i], r.released[j]);
    }
    for (int i = 0; i < nb; ++i)
      for (int j = 0; j < nb; ++j) kbb(i, j) = k(r.released[i], r.released[j]);
    const Eigen::MatrixXd schur = kaa - kab * kbb.ldlt().solve(kab.transpose());
    double worst = 0.0;
    for (int i = 0; i < na; ++i)
      for (int j = 0; j < na; ++j)
        worst = std::max(worst, std::abs(c.k(kept[i], kept[j]) - schur(i, j)));
    EXPECT_LT(worst, 1e-6 * k.cwiseAbs().maxCoeff()) << "released " << r.released.size();
    for (int b : r.released) EXPECT_EQ(c.k.col(b).cwiseAbs().maxCoeff(), 0.0);
    // The end motions the release leaves (through which mass and geometric stiffness go) give
    // the same condensed matrix: T^T K T.
    const Mat12 t = release_transform(c.ops);
    EXPECT_LT((congruence12(k, t) - c.k).cwiseAbs().maxCoeff(), 1e-12 * k.cwiseAbs().maxCoeff())
        << "released " << r.released.size();
  }
  // Both rotations of the x-z plane released: a pinned-pinned bar in that plane holds nothing
  // across it, to the last bit (its rounding would be a stiffness in a very stiff bar).
  const int pins[] = {4, 10};
  const Mat12 pinned = condense_releases(k, pins).k;
  for (int i : {2, 8}) {
    EXPECT_EQ(pinned.row(i).cwiseAbs().maxCoeff(), 0.0);
    EXPECT_EQ(pinned.col(i).cwiseAbs().maxCoeff(), 0.0);
  }
  EXPECT_EQ(pinned(0, 0), k(0, 0));
  EXPECT_EQ(pinned(3, 3), k(3, 3));
}

TEST(Releases, NegligiblePivotIsPassedOver) {
  Props p = section(0.3, 0.0, 0.0, 0.0016);  // no torsion, no x-z bending
  const Mat12 k = local_stiffness_constant(p, kE, kG, kL);
  const int dofs[] = {3, 4, 10};
  const Condensation c = condense_releases(k, dofs);
  EXPECT_TRUE(c.ops.empty());
  EXPECT_EQ(c.k, k);
}

// The quadratic form of a foundation matrix is the bedding energy: integral of k w^2 for the
// field its shape functions reproduce exactly.
TEST(Foundation, UniformMatrixMatchesBeddingEnergy) {
  const SoilProps soil{3.0, 5.0, 7.0, 11.0};
  const Mat12 k = foundation_stiffness_uniform(soil, kL);
  EXPECT_EQ(k, k.transpose());
  const double a = soil.kfy * kL / 420;
  EXPECT_DOUBLE_EQ(k(1, 1), 156 * a);
  EXPECT_DOUBLE_EQ(k(1, 5), 22 * a * kL);
  EXPECT_DOUBLE_EQ(k(2, 4), -22 * 7.0 * kL / 420 * kL);
  EXPECT_DOUBLE_EQ(k(0, 0), 2 * soil.kfx * kL / 6);
  EXPECT_DOUBLE_EQ(k(3, 9), soil.kmx * kL / 6);

  // Transverse field v = w = x - L/2: rz = +v' = 1, ry = -w' = -1.
  Vec12 tilt = Vec12::Zero();
  tilt[1] = -kL / 2, tilt[5] = 1, tilt[7] = kL / 2, tilt[11] = 1;
  tilt[2] = -kL / 2, tilt[4] = -1, tilt[8] = kL / 2, tilt[10] = -1;
  const double cubic = kL * kL * kL / 12;
  EXPECT_NEAR(tilt.dot(k * tilt), (soil.kfy + soil.kfz) * cubic, 1e-12);
  // Axial u = x / L and twist likewise: integral of (x/L)^2 = L/3.
  Vec12 lin = Vec12::Zero();
  lin[6] = 1, lin[9] = 1;
  EXPECT_NEAR(lin.dot(k * lin), (soil.kfx + soil.kmx) * kL / 3, 1e-12);

  const Mat12 only_y = foundation_stiffness_uniform({0.0, 5.0, 0.0, 0.0}, kL);
  for (int i : {0, 2, 3, 4, 6, 8, 9, 10}) EXPECT_EQ(only_y.row(i).cwiseAbs().maxCoeff(), 0.0);
}

TEST(Foundation, ZonesReproduceUniformAndClamp) {
  const SoilProps soil{3.0, 5.0, 7.0, 11.0};
  const Mat12 uniform = foundation_stiffness_uniform(soil, kL);
  struct Row {
    const char* what;
    std::vector<SoilZone> zones;
  };
  const Row rows[] = {
      {"one zone", {{soil, kL}}},
      {"three zones", {{soil, 1.0}, {soil, 2.5}, {soil, kL}}},
      {"last zone beyond L", {{soil, 1.5}, {soil, 2.0 * kL}}},
      {"zone ending before the previous adds nothing",
       {{soil, kL}, {SoilProps{99, 99, 99, 99}, 2.0}}},
  };
  for (const Row& r : rows) {
    EXPECT_LT(rel_diff(foundation_stiffness_zones(r.zones, kL), uniform), 1e-13) << r.what;
  }
  EXPECT_EQ(foundation_stiffness_zone(soil, kL, 2.0, 2.0), Mat12::Zero());
  EXPECT_EQ(foundation_stiffness_zone(soil, kL, -3.0, -1.0), Mat12::Zero());
  EXPECT_EQ(foundation_stiffness_zones({}, kL), Mat12::Zero());

  // Bedding on the first half only: a rigid transverse translation meets k L / 2.
  const Mat12 half = foundation_stiffness_zone({0.0, 5.0, 0.0, 0.0}, kL, -1.0, kL / 2);
  Vec12 lift = Vec12::Zero();
  lift[1] = 1, lift[7] = 1;
  EXPECT_NEAR(lift.dot(half * lift), 5.0 * kL / 2, 1e-12);
}

TEST(Geometric, BeamColumnTerms) {
  EXPECT_EQ(geometric_stiffness(0.0, 0.0, kL), Mat12::Zero());
  for (double n : {2.5e5, -2.5e5}) {
    const Mat12 k = geometric_stiffness(n, n, kL);
    EXPECT_EQ(k, k.transpose());
    EXPECT_DOUBLE_EQ(k(1, 1), 6 * n / (5 * kL));
    EXPECT_DOUBLE_EQ(k(2, 2), 6 * n / (5 * kL));
    EXPECT_DOUBLE_EQ(k(5, 5), 2 * n * kL / 15);
    EXPECT_DOUBLE_EQ(k(5, 11), -n * kL / 30);
    EXPECT_DOUBLE_EQ(k(1, 5), n / 10);
    EXPECT_DOUBLE_EQ(k(2, 4), -n / 10);
    EXPECT_DOUBLE_EQ(k(8, 10), n / 10);
    for (int i : {0, 3, 6, 9}) EXPECT_EQ(k.row(i).cwiseAbs().maxCoeff(), 0.0);
    for (int i : {1, 2, 4, 5}) EXPECT_EQ(std::signbit(k(i, i)), n < 0);
    // A rigid rotation of the bar in either plane: N * integral of (w')^2 = N L.
    Vec12 tilt = Vec12::Zero();
    tilt[7] = kL, tilt[5] = 1, tilt[11] = 1;
    EXPECT_NEAR(tilt.dot(k * tilt), n * kL, 1e-9 * std::abs(n));
    Vec12 tilt_z = Vec12::Zero();
    tilt_z[8] = kL, tilt_z[4] = -1, tilt_z[10] = -1;
    EXPECT_NEAR(tilt_z.dot(k * tilt_z), n * kL, 1e-9 * std::abs(n));
  }
}

// The geometric forces of a motion, found from the bar's deformation and the rigid rotation of
// its first node, are the product of the geometric stiffness with the motion: on inclined bars
// under any motion, under a constant axial force and one that varies along the bar, with and
// without released ends; and on a rigid motion far from the origin, where the deformation's part
// is exactly zero and the product rounds against the translation.
TEST(Geometric, ForcesOfMotionAreTheStiffnessTimesTheMotion) {
  struct Row {
    const char* what;
    Vec3 p1, p2;
    double beta;
    std::vector<int> released;
  };
  const Row rows[] = {
      {"inclined, rolled", {1, 2, 3}, {4, -1, 5}, 0.3, {}},
      {"vertical", {0, 0, 0}, {0, 0, 2.5}, 0.0, {}},
      {"along Y", {0, 0, 0}, {0, 3, 0}, 1.1, {}},
      {"inclined, released at its extremity", {1, 2, 3}, {4, -1, 5}, 0.3, {10, 11}},
      {"vertical, released about z at both ends", {0, 0, 0}, {0, 0, 2.5}, 0.0, {5, 11}},
  };
  const std::pair<double, double> forces[] = {{2.5e5, 2.5e5}, {-4e5, -4e5}, {-1e5, -5e5}};
  for (const Row& r : rows) {
    Beam beam;
    const BarAxes axes = *local_frame(r.p1, r.p2, r.beta);
    beam.length = axes.length;
    beam.frame = axes.frame;
    Mat12 t = Mat12::Identity();
    if (!r.released.empty()) {
      beam.release_ops =
          condense_releases(local_stiffness_constant(kRect, kE, kG, beam.length), r.released).ops;
      t = release_transform(beam.release_ops);
    }
    const Vec3 chord{r.p2.x - r.p1.x, r.p2.y - r.p1.y, r.p2.z - r.p1.z};
    for (const auto& [n1, n2] : forces) {
      const Mat12 kg = transform_to_global(
          congruence12(geometric_stiffness(n1, n2, beam.length), t), beam.frame);
      EXPECT_EQ(beam_geometric(beam, {n1, n2}), kg);
      Vec12 u;
      for (int i = 0; i < 12; ++i) u[i] = 1e-3 * std::sin(1.7 * i + 0.4);
      const Vec12 f = geometric_forces_of_motion(beam, {n1, n2}, chord, u);
      const double scale = kg.cwiseAbs().maxCoeff() * u.cwiseAbs().maxCoeff();
      EXPECT_LT((f - kg * u).cwiseAbs().maxCoeff(), 1e-14 * scale) << r.what << " n1 " << n1;
    }
  }

  // A rigid motion of an inclined bar, chord (3, -1, 2), far from the origin: the translation
  // t = (2^20, 3 2^20, -2^19) m and the rotation w = (2^-12, -2^-11, 2^-10), so that the second
  // node's translation t + w x chord is exact. The deformation is exactly zero, and the bar's
  // axial force turns with it: n (w x e) at the second end, e its axis, the opposite at the
  // first, no moments. The product with the global matrix, whose rounded entries do not cancel
  // on t, misses these by about eps n |t| / L, 1e-7 of them.
  Beam beam;
  const Vec3 chord{3.0, -1.0, 2.0};
  const BarAxes axes = *local_frame({0, 0, 0}, chord, 0.3);
  beam.length = axes.length;
  beam.frame = axes.frame;
  const Vec3d t{1048576.0, 3145728.0, -524288.0};
  const Vec3d w{std::ldexp(1.0, -12), -std::ldexp(1.0, -11), std::ldexp(1.0, -10)};
  Vec12 rigid;
  rigid << t, w, t + w.cross(v3(chord)), w;
  const double n = -3e5;
  const Vec3d turned = n * w.cross(Vec3d(beam.frame.row(0).transpose()));
  const Vec12 f = geometric_forces_of_motion(beam, {n, n}, chord, rigid);
  const double tol = 4 * std::numeric_limits<double>::epsilon() * std::abs(n) * w.norm();
  EXPECT_LT((f.segment<3>(6) - turned).cwiseAbs().maxCoeff(), tol);
  EXPECT_LT((f.segment<3>(0) + turned).cwiseAbs().maxCoeff(), tol);
  EXPECT_EQ(f.segment<3>(3), Vec3d::Zero());
  EXPECT_EQ(f.segment<3>(9), Vec3d::Zero());
}

// A released end follows the bar's whole operator (stiffness, bed, geometric stiffness): its
// unknowns condensed from the pencil's block (a Schur complement taken here) give the tangent
// block, and the forces of a motion are that block times the motion less the span loads' fixed-end
// vector condensed with the same operator, the released rows of A d - q at zero; on inclined
// bars, with and without a bed, under constant and varying axial forces, tension and compression.
TEST(Releases, TheReleasedEndsFollowTheWholeOperator) {
  struct Row {
    const char* what;
    Vec3 p1, p2;
    double beta;
    std::vector<int> released;
    bool bed;
  };
  const Row rows[] = {
      {"inclined, released at its extremity", {1, 2, 3}, {4, -1, 5}, 0.3, {10, 11}, false},
      {"vertical, released about z at both ends", {0, 0, 0}, {0, 0, 2.5}, 0.0, {5, 11}, false},
      {"along Y on a bed, released at both ends", {0, 0, 0}, {0, 3, 0}, 1.1, {4, 5, 10, 11}, true},
  };
  const GeometricForces forces[] = {{2.5e5, 2.5e5}, {-4e5, -4e5}, {-1e5, -5e5}};
  for (const Row& r : rows) {
    Beam beam;
    const BarAxes axes = *local_frame(r.p1, r.p2, r.beta);
    beam.length = axes.length;
    beam.frame = axes.frame;
    const Mat12 k0 = local_stiffness_constant(kRect, kE, kG, beam.length);
    beam.release_ops = condense_releases(k0, r.released).ops;
    auto ends = std::make_shared<ReleasedEnds>();
    ends->k_unreleased = k0;
    if (r.bed) ends->bed = foundation_stiffness_uniform(SoilProps{1e6, 2e7, 3e7, 1e4}, beam.length);
    beam.released = ends;
    const Vec3 chord{r.p2.x - r.p1.x, r.p2.y - r.p1.y, r.p2.z - r.p1.z};
    Vec12 u;
    Vec12 q;
    for (int i = 0; i < 12; ++i) {
      u[i] = 1e-3 * std::sin(1.7 * i + 0.4);
      q[i] = 1e4 * std::cos(0.9 * i + 0.2);
    }
    for (const GeometricForces& g : forces) {
      Mat12 a = k0 + geometric_stiffness(g.axial_origin, g.axial_extremity, beam.length);
      if (r.bed) a += *ends->bed;
      const ReleasedTangent t = released_tangent(beam, g);
      EXPECT_FALSE(t.singular) << r.what;
      const AugmentedBlock blk = augmented_block(beam, a);
      const Mat12 schur = blk.nodes - blk.coupling * blk.own.inverse() * blk.coupling.transpose();
      const double scale = a.cwiseAbs().maxCoeff();
      EXPECT_LT((schur - t.k).cwiseAbs().maxCoeff(), 1e-12 * scale) << r.what;
      // The number of negative eigenvalues of the released block.
      Eigen::MatrixXd own(blk.own);
      const Eigen::VectorXd ev = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(own).eigenvalues();
      EXPECT_EQ(t.negative, static_cast<std::size_t>((ev.array() < 0.0).count())) << r.what;
      const ReleasedMotion m = released_motion(beam, g, chord, u, q);
      const Vec12 qc = ReleaseOp::apply_vec(condense_releases(a, r.released).ops, q);
      Vec12 qg;
      for (int k = 0; k < 4; ++k) {
        qg.segment<3>(3 * k) = beam.frame.transpose() * qc.segment<3>(3 * k);
      }
      const Vec12 want = t.k * u - qg;
      const double f_scale = scale * u.cwiseAbs().maxCoeff() + q.cwiseAbs().maxCoeff();
      EXPECT_LT((m.node_forces - want).cwiseAbs().maxCoeff(), 1e-12 * f_scale) << r.what;
      const Vec12 residual = a * m.end_motion - q;
      for (const int b : r.released) {
        EXPECT_LT(std::abs(residual[b]), 1e-12 * f_scale) << r.what << " DOF " << b;
      }
    }
  }
}

// A bar with rigid end offsets: its geometric forces of a motion are still the product of its
// geometric stiffness (through the links, with the links' own) with the motion; and a rigid
// rotation of its nodes meets the geometric stiffness of what the bar and its links stand for.
// Under its axial force n alone, with links along the bar (rigid zones) that is a rigid bar from
// node to node under n: w^T G w = n |chord| |w x e|^2, e the bar's axis; with the same link across
// the bar at both ends (the node line moved rigidly) the links carry none of n, and the bar alone
// gives n L |w x e|^2 with L = |chord|. Under its end shear, a link across the bar carries that
// shear along itself: a deck standing on its links, its weight W = 2V on them, rolls about its
// node line as an inverted pendulum of height h, w^T G w = -W h |w|^2 for a roll w about the line.
TEST(Geometric, OffsetBarsThroughTheirLinks) {
  struct Row {
    const char* what;
    Vec3 p1, p2;
    std::optional<Vec3> e1, e2;
    bool shear;           // the state: the bar's end shear along local z, else its axial force
    double rigid_length;  // of the rigid bar that meets a rigid rotation as the bar does
    Vec3d w;              // the rigid rotation
  };
  const Vec3d tilt{0.002, -0.001, 0.0015};
  const Row rows[] = {
      {"zones along an inclined bar", {1, 2, 3}, {4, 6, 3}, Vec3{0.6, 0.8, 0}, Vec3{-0.3, -0.4, 0},
       false, 5.0, tilt},
      {"a zone at the extremity only, vertical", {0, 0, 0}, {0, 0, 10}, std::nullopt,
       Vec3{0, 0, -3}, false, 10.0, tilt},
      {"an arm beyond the origin node", {0, 0, 0}, {6, 0, 0}, Vec3{-1.5, 0, 0}, std::nullopt,
       false, 6.0, tilt},
      {"the node line moved down", {0, 0, 0}, {3, 0, 0}, Vec3{0, 0, -1.2}, Vec3{0, 0, -1.2},
       false, 3.0, tilt},
      {"offsets in general directions", {1, 2, 3}, {4, -1, 5}, Vec3{0.4, 0.0, -1.2},
       Vec3{-0.4, 0.3, -1.0}, false, 0.0, tilt},
      {"a deck standing on its links, rolled", {0, 0, 0}, {3, 0, 0}, Vec3{0, 0, 1.2},
       Vec3{0, 0, 1.2}, true, 0.0, {0.002, 0.0, 0.0}},
      {"a deck hanging from its links, rolled", {0, 0, 0}, {3, 0, 0}, Vec3{0, 0, -1.2},
       Vec3{0, 0, -1.2}, true, 0.0, {0.002, 0.0, 0.0}},
      {"shear through general offsets", {1, 2, 3}, {4, -1, 5}, Vec3{0.4, 0.0, -1.2},
       Vec3{-0.4, 0.3, -1.0}, true, 0.0, tilt},
  };
  for (const Row& r : rows) {
    const Vec3 b1{r.p1.x + (r.e1 ? r.e1->x : 0), r.p1.y + (r.e1 ? r.e1->y : 0),
                  r.p1.z + (r.e1 ? r.e1->z : 0)};
    const Vec3 b2{r.p2.x + (r.e2 ? r.e2->x : 0), r.p2.y + (r.e2 ? r.e2->y : 0),
                  r.p2.z + (r.e2 ? r.e2->z : 0)};
    Beam beam;
    const BarAxes axes = *local_frame(b1, b2, 0.3);
    beam.length = axes.length;
    beam.frame = axes.frame;
    beam.exc = EndOffsets{r.e1, r.e2};
    const Vec3 chord{r.p2.x - r.p1.x, r.p2.y - r.p1.y, r.p2.z - r.p1.z};
    const Vec3d axis = beam.frame.row(0).transpose();
    for (double n : {2.5e5, -4e5}) {
      // The local end forces of the state (the nodes' on the bar): an axial force n, or a force
      // V = n lifting both ends along global Z (the bar's weight 2V between them; no end moments,
      // as for a simply supported span).
      const Vec3d lift{0.0, 0.0, n};
      Vec12 end = Vec12::Zero();
      if (r.shear) {
        end.segment<3>(0) = beam.frame * lift;
        end.segment<3>(6) = beam.frame * lift;
      } else {
        end[0] = -n, end[6] = n;
      }
      const GeometricForces g = geometric_forces(beam, end);
      if (!r.shear) {
        EXPECT_EQ(g.axial_origin, n) << r.what;
        EXPECT_EQ(g.axial_extremity, n) << r.what;
      }
      const Mat12 kg = beam_geometric(beam, g);
      EXPECT_LT((kg - kg.transpose()).cwiseAbs().maxCoeff(), 1e-12 * kg.cwiseAbs().maxCoeff())
          << r.what;
      Vec12 u;
      for (int i = 0; i < 12; ++i) u[i] = 1e-3 * std::sin(1.7 * i + 0.4);
      const Vec12 f = geometric_forces_of_motion(beam, g, chord, u);
      const double scale = kg.cwiseAbs().maxCoeff() * u.cwiseAbs().maxCoeff();
      EXPECT_LT((f - kg * u).cwiseAbs().maxCoeff(), 1e-14 * scale) << r.what << " n " << n;
      // A rigid translation meets nothing.
      const Vec12 shift = rigid_motion({0.3, -0.2, 0.5}, Vec3d::Zero(), v3(r.p1), v3(r.p2));
      EXPECT_LT((kg * shift).cwiseAbs().maxCoeff(),
                1e-14 * kg.cwiseAbs().maxCoeff() * shift.cwiseAbs().maxCoeff())
          << r.what;
      const Vec12 turn = rigid_motion(Vec3d::Zero(), r.w, v3(r.p1), v3(r.p2));
      double want = n * r.rigid_length * r.w.cross(axis).squaredNorm();
      if (r.shear && r.e1->x == 0.0) {
        // The weight 2V on links of height h = e.z above the node line, rolled about it (the
        // bar's own axial force is 0): the inverted pendulum's -2V h |w|^2, a hanging one's
        // restoring +2V |h| |w|^2.
        want = -2.0 * n * r.e1->z * r.w.squaredNorm();
      } else if (r.shear) {
        // Through general offsets: each link a rigid bar of its length under the part of the
        // end force along it, f = -F.e / |e|. The bar's axial force is the part of F along it,
        // -V.e at its origin and +V.e at its extremity (the weight's part along the inclined
        // bar): a rigid rotation meets its mean, 0, over the bar's length.
        want = 0.0;
        for (const Vec3& e : {*r.e1, *r.e2}) {
          const Vec3d unit = v3(e).normalized();
          want += -lift.dot(unit) * v3(e).norm() * r.w.cross(unit).squaredNorm();
        }
      }
      if (want == 0.0) continue;
      EXPECT_NEAR(turn.dot(kg * turn), want, 1e-12 * std::abs(want)) << r.what << " n " << n;
    }
  }
}

