// The 3-D cable element: anchor forces in global axes, its tangent against
// finite differences of those forces, and the anchor checks in order.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "cable/cable_error.hpp"
#include "cable/element3.hpp"

using namespace welv_cable;
using welv_cable::CatenaryOptions;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const CatenaryOptions kOptions{100, 1e-12, 200, 1e-13};

// p1 + (Lh·cos a, Lh·sin a, dz).
Vec3 offset(const Vec3& p1, double lh, double angle, double dz) {
  return {p1[0] + lh * std::cos(angle), p1[1] + lh * std::sin(angle), p1[2] + dz};
}

}  // namespace

// The planar cable turned into the chord's vertical plane: H along the
// horizontal chord, V1 and -V2 vertical; the two anchor forces carry the
// cable's weight.
TEST(CableElement, AnchorForcesInGlobalAxes) {
  const Vec3 p1{12.0, -4.0, 7.0};
  const double angle = 2.3;
  const Vec3 p2 = offset(p1, 80.0, angle, 30.0);
  const auto f = solve_cable_element(p1, p2, kOptions, 86.0, 2e8, 50.0);
  ASSERT_TRUE(f.has_value()) << to_string(f.error());
  const double h = 9419.25684441252;
  EXPECT_NEAR(f->planar.h, h, 1e-9 * h);
  EXPECT_NEAR(f->lh, 80.0, 1e-12 * 80.0);
  EXPECT_NEAR(f->force1[0], h * std::cos(angle), 1e-9 * h);
  EXPECT_NEAR(f->force1[1], h * std::sin(angle), 1e-9 * h);
  EXPECT_NEAR(f->force1[2], 1435.1371335134472, 1e-9 * h);
  EXPECT_NEAR(f->force2[2], -5735.1371335134472, 1e-9 * h);
  EXPECT_NEAR(f->force1[0] + f->force2[0], 0.0, 1e-12 * h);
  EXPECT_NEAR(f->force1[1] + f->force2[1], 0.0, 1e-12 * h);
  EXPECT_NEAR(f->force1[2] + f->force2[2], -4300.0, 1e-12 * h);
  EXPECT_EQ(f->e_n[0], -f->e_h[1]);
  EXPECT_EQ(f->e_n[1], f->e_h[0]);
  EXPECT_EQ(f->e_h[2], 0.0);
}

// k_node is ∂force1/∂p2 and -∂force1/∂p1, for a taut light cable (series
// branch), a heavy cable and a slack one; k_pair puts it in the four blocks
// of the resisting forces' tangent.
TEST(CableElement, TangentMatchesFiniteDifferences) {
  struct Row {
    const char* what;
    double lh, angle, dz, l0, ea, w;
  };
  const Row rows[] = {
      {"taut, series", 50.0, 0.4, -8.0, 50.6, 1e7, 0.5},
      {"heavy", 80.0, 2.3, 30.0, 86.0, 2e8, 50.0},
      {"slack", 40.0, -1.1, 10.0, 55.0, 1e6, 20.0},
  };
  for (const Row& r : rows) {
    const Vec3 p1{3.0, 1.0, -2.0};
    const Vec3 p2 = offset(p1, r.lh, r.angle, r.dz);
    const auto f = solve_cable_element(p1, p2, kOptions, r.l0, r.ea, r.w);
    ASSERT_TRUE(f.has_value()) << r.what << ": " << to_string(f.error());
    ASSERT_EQ(f->planar.taut_series, std::string(r.what) == "taut, series");
    const Mat3 k = f->k_node();
    double scale = 0.0;
    for (const auto& row : k) {
      for (double v : row) scale = std::max(scale, std::fabs(v));
    }
    const double e = 1e-6 * r.lh;
    for (int j = 0; j < 3; ++j) {
      Vec3 plus = p2, minus = p2;
      plus[j] += e;
      minus[j] -= e;
      const auto fp = solve_cable_element(p1, plus, kOptions, r.l0, r.ea, r.w);
      const auto fm = solve_cable_element(p1, minus, kOptions, r.l0, r.ea, r.w);
      Vec3 q_plus = p1, q_minus = p1;
      q_plus[j] += e;
      q_minus[j] -= e;
      const auto gp = solve_cable_element(q_plus, p2, kOptions, r.l0, r.ea, r.w);
      const auto gm = solve_cable_element(q_minus, p2, kOptions, r.l0, r.ea, r.w);
      ASSERT_TRUE(fp && fm && gp && gm) << r.what;
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(k[i][j], (fp->force1[i] - fm->force1[i]) / (2 * e), 1e-6 * scale)
            << r.what << " [" << i << "][" << j << "] by p2";
        EXPECT_NEAR(k[i][j], -(gp->force1[i] - gm->force1[i]) / (2 * e), 1e-6 * scale)
            << r.what << " [" << i << "][" << j << "] by p1";
        EXPECT_EQ(k[i][j], k[j][i]) << r.what;
      }
    }
    const Mat6 pair = f->k_pair();
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(pair[i][j], k[i][j]);
        EXPECT_EQ(pair[i][j + 3], -k[i][j]);
        EXPECT_EQ(pair[i + 3][j], -k[i][j]);
        EXPECT_EQ(pair[i + 3][j + 3], k[i][j]);
      }
    }
  }
}

// Anchor coordinates are checked x1, x2, y1, y2, z1, z2; then the horizontal
// chord; the planar solve's own refusals pass through unchanged.
TEST(CableElement, Refusals) {
  struct Row {
    const char* what;
    Vec3 p1, p2;
    double l0;
    std::string text;
  };
  const Row rows[] = {
      {"x2 before y1", {0, kNaN, 0}, {kInf, 0, 0}, 10, "non-finite cable input: p.x"},
      {"y2 before z1", {0, 0, kNaN}, {1, kNaN, 0}, 10, "non-finite cable input: p.y"},
      {"z2", {0, 0, 0}, {1, 1, -kInf}, 10, "non-finite cable input: p.z"},
      {"vertical hanger", {2, 3, 0}, {2, 3, -12}, 10,
       "vertical cable chord (horizontal projection 0 vs scale 12): the (H,V) catenary "
       "parameterization degenerates; vertical hangers are not supported"},
      {"planar check", {0, 0, 0}, {3, 4, 0}, -1, "cable L0 must be > 0 (got -1)"},
  };
  for (const Row& r : rows) {
    const auto f = solve_cable_element(r.p1, r.p2, kOptions, r.l0, 1e6, 1.0);
    ASSERT_FALSE(f.has_value()) << r.what;
    EXPECT_EQ(to_string(f.error()), r.text) << r.what;
  }
}
