// Tendon geometry, passage-point profiles and the prestress losses, at the
// worked values and the closed forms of each regime.
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/prestress_losses.hpp"
#include "model/prestress_profile.hpp"

namespace {

using namespace welv_model::prestress;

// Comparisons with NaN are false, so a guard written as length <= 0 lets it pass while one written
// as !(length > 0) stops it. The tests pin both outcomes: balancing_udl passes a NaN length on,
// anchorage_setback_bounded refuses it.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The allowed error scales with the expected value, so want = 0 would leave no tolerance at all;
// zeros are compared with EXPECT_EQ or with an absolute EXPECT_NEAR instead.
void expect_rel(double got, double want, double rel = 1e-12) {
  EXPECT_NEAR(got, want, std::fabs(want) * rel);
}

TEST(Tendon, Geometry) {
  // Eccentricities 0.1, -0.4 and 0.2 at start, middle and end, force 2500. With r the fraction of
  // the length, the parabola through them is 2.2 r^2 - 2.1 r + 0.1, which gives the numbers below.
  const Tendon t{1, 0.1, -0.4, 0.2, 2500};
  // Middle minus the mean of the two ends: -0.4 - (0.1 + 0.2) / 2 = -0.55.
  expect_rel(sag(t), -0.55);
  // -8 P sag / L^2 = 8 x 2500 x 0.55 / 400 = 27.5, so a sag below the chord gives a positive load.
  expect_rel(balancing_udl(t, 20), 27.5);
  // Slopes are per unit of length, so the derivative 4.4 r - 2.1 is divided by 20: -2.1 / 20 at
  // the start and 2.3 / 20 at the end.
  const auto [a, b] = anchor_tangents(t, 20);
  expect_rel(a, -0.105);
  expect_rel(b, 0.115);
  expect_rel(e_at(t, 0.3), -0.332);
  EXPECT_EQ(e_at(t, 0.0), 0.1);
  expect_rel(e_at(t, 2.0), 2.2 * 4 - 2.1 * 2 + 0.1);  // extrapolated, not clamped
  // A zero or negative length gives a zero load instead of a division by zero, while NaN comes
  // through to the caller.
  EXPECT_EQ(balancing_udl(t, 0.0), 0.0);
  EXPECT_EQ(balancing_udl(t, -1.0), 0.0);
  EXPECT_TRUE(std::isnan(balancing_udl(t, kNan)));
  EXPECT_EQ(anchor_tangents(t, 0.0), (std::pair{0.0, 0.0}));
  // The equivalent loads are self-equilibrated: kicks P e'(0) and -P e'(L)
  // against the balancing load over L.
  const double length = 20;
  // In numbers -262.5 - 287.5 + 550 = 0; the sum cancels, hence the absolute tolerance.
  EXPECT_NEAR(t.force * a - t.force * b + balancing_udl(t, length) * length, 0.0, 1e-9);
}

using Points = std::vector<std::pair<double, double>>;

TEST(PassageProfile, Pieces) {
  // The first three points fix one parabola and the fourth adds a piece that leaves the joint with
  // the slope reached there, 0.32 - 0.16 = 0.16 at x = 10. Four points thus give two segments.
  auto three = PassageProfile::piecewise({{0, 0}, {5, -0.4}, {10, 0}, {20, 0.5}});
  ASSERT_TRUE(three.has_value());
  ASSERT_EQ(three->segments.size(), 2u);
  // A segment holds its start, its end, then a, b, c of e = a x^2 + b x + c. The x is the abscissa
  // along the bar, not a distance from the joint: at 20 the second piece gives -4.4 + 7.6 - 2.7 =
  // 0.5.
  const double want[2][5] = {{0, 10, 0.016, -0.16, 0}, {10, 20, -0.011, 0.38, -2.7}};
  for (int s = 0; s < 2; ++s) {
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(three->segments[s][i], want[s][i], 1e-12) << s << i;
  }
  // C1 at the joint, through every point.
  EXPECT_NEAR(three->segments[0][2] * 20 + three->segments[0][3],
              three->segments[1][2] * 20 + three->segments[1][3], 1e-14);
  EXPECT_NEAR(three->e(20), 0.5, 1e-12);

  // The first piece is 0.01 x^2 - 0.2 x up to x = 20. The second leaves with slope 0.2 and must
  // rise by 1 over 10, so its curvature term is (1 - 2) / 100 = -0.01.
  auto p = PassageProfile::piecewise({{0, 0}, {10, -1}, {20, 0}, {30, 1}});
  ASSERT_TRUE(p.has_value());
  expect_rel(p->segments[0][2], 0.01);
  expect_rel(p->segments[0][3], -0.2);
  EXPECT_EQ(p->segments[0][4], 0.0);
  expect_rel(p->e(25), 0.75);
  expect_rel(p->slope(20), 0.2);  // a joint belongs to the piece that ends there
  expect_rel(p->slope(25), 0.1);
  // Slope changes add up in magnitude across pieces: -0.2 to 0.2 gives 0.4, then 0.2 to 0.1 adds
  // 0.1. The net change would be only 0.3. Past the last point the total stays at 0.6.
  expect_rel(p->alpha(25), 0.5);
  expect_rel(p->alpha(30), 0.6);
  expect_rel(p->alpha(40), 0.6);
  EXPECT_EQ(p->alpha(0), 0.0);
  expect_rel(p->alpha(-10), 0.2);  // before the start: |e'(x) - e'(x0)| of the first piece
  expect_rel(p->e(-10), 0.01 * 100 + 2);
  EXPECT_EQ(p->x_range(), (std::pair{0.0, 30.0}));
  EXPECT_TRUE(std::isnan(p->e(kNan)));
  // The middle eccentricity is read at the centre of the range, x = 15: 2.25 - 3 = -0.75. A Tendon
  // keeps three eccentricities, so the joint at 20 is not carried over.
  const Tendon t = p->to_tendon(1, 1000);
  EXPECT_EQ(t.bar, 1);
  EXPECT_EQ(t.e_start, 0.0);
  expect_rel(t.e_mid, -0.75);
  expect_rel(t.e_end, 1.0);
  EXPECT_EQ(t.force, 1000.0);
}

TEST(PassageProfile, Refusals) {
  struct Row {
    Points points;
    const char* text;
  };
  // The second row is both too short and decreasing, which shows that the count is judged before
  // the order. In the fifth the parabola is 0.5 x (2 - x), whose slope is 1 at x = 0.
  const Row rows[] = {
      {{{0, 0}, {1, 0}}, "a passage-point profile needs at least 3 points (a parabola)"},
      {{{1, 0}, {0, 0}}, "a passage-point profile needs at least 3 points (a parabola)"},
      {{{0, 0}, {5, 0}, {5, 1}}, "passage-point abscissae must be strictly increasing along the bar"},
      {{{0, 0}, {5, 0}, {10, 0}, {9, 1}},
       "passage-point abscissae must be strictly increasing along the bar"},
      {{{0, 0}, {1, 0.5}, {2, 0}},
       "passage-point profile slope |e'| = 1 exceeds the small-slope limit (0.4); use a full "
       "curvilinear CableTrace for a steep duct"},
      // The second piece is the steep one: reported at its end.
      {{{0, 0}, {5, -0.4}, {10, 0}, {12, 1}},
       "passage-point profile slope |e'| = 0.84 exceeds the small-slope limit (0.4); use a full "
       "curvilinear CableTrace for a steep duct"},
  };
  for (const Row& r : rows) {
    auto p = PassageProfile::piecewise(r.points);
    ASSERT_FALSE(p.has_value()) << r.text;
    const std::string text = to_string(p.error());
    // The computed slope 0.16 + 4 x 0.17 may miss 0.84 by rounding and print with more digits. The
    // text is therefore compared up to "= 0.8", its first 38 characters, and the number itself is
    // read from the error.
    if (std::string(r.text).find("0.84") != std::string::npos) {
      EXPECT_EQ(text.substr(0, 38), std::string(r.text).substr(0, 38));
      EXPECT_NEAR(std::get<ProfileError::SlopeTooLarge>(p.error().kind).slope, 0.84, 1e-12);
    } else {
      EXPECT_EQ(text, r.text);
    }
  }
  // A slope of exactly 0.4 passes.
  EXPECT_TRUE(PassageProfile::piecewise({{0, 0}, {1, 0.2}, {2, 0}}).has_value());
}

TEST(PrestressLosses, Values) {
  // The exponent is 0.2 x 0.6 + 0.001 x 30 = 0.15.
  expect_rel(friction_force(1000, 0.2, 0.6, 0.001, 30), 860.7079764250578);
  // The angle counts by its magnitude and a negative distance as zero, which leaves 0.2 x 0.5 =
  // 0.1 in the exponent. A NaN distance below is dropped in the same way.
  expect_rel(friction_force(1000, 0.2, -0.5, 0.001, -10), 1000 * std::exp(-0.1));
  EXPECT_EQ(friction_force(1000, 0.2, 0.5, 0.001, kNan), 1000 * std::exp(-0.1));

  // omega = sqrt(195000 x 0.006 / 1.5) = sqrt(780), and dsigma = 2 x 1.5 x omega.
  const Setback s = anchorage_setback(195000, 0.006, 1.5);
  expect_rel(s.omega, 27.92848008753788);
  expect_rel(s.dsigma, 83.78544026261365);
  EXPECT_EQ(anchorage_setback(0, 0.006, 1.5), Setback{});
  EXPECT_EQ(anchorage_setback(195000, 0.006, 0), Setback{});
  EXPECT_EQ(anchorage_setback(195000, 0, 1.5), Setback{});

  // The free setback of 27.93 does not fit in 20, so the slip takes the whole length: 1170 / 20 +
  // 1.5 x 20 = 88.5.
  auto b = anchorage_setback_bounded(195000, 0.006, 1.5, 20);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, (BoundedSetback{true, 20, 88.5}));
  b = anchorage_setback_bounded(200000, 0.006, 2, 40);
  EXPECT_FALSE(b->full_length);
  expect_rel(b->omega, std::sqrt(600.0));
  b = anchorage_setback_bounded(200000, 0.006, 0, 30);  // frictionless: uniform ep delta / l
  EXPECT_EQ(*b, (BoundedSetback{true, 30, 40}));
  b = anchorage_setback_bounded(200000, 0.006, 2, std::sqrt(600.0));  // exactly omega long
  EXPECT_TRUE(b->full_length);
  // With no stiffness there is nothing to absorb, and the empty result comes before the length is
  // judged: -1 is not refused here.
  EXPECT_EQ(*anchorage_setback_bounded(0, 0.006, 2, -1), BoundedSetback{});
  for (double l : {0.0, -1.0, kNan}) {
    auto refused = anchorage_setback_bounded(200000, 0.006, 2, l);
    ASSERT_FALSE(refused.has_value());
  }
  EXPECT_EQ(to_string(anchorage_setback_bounded(200000, 0.006, 2, 0).error()),
            "anchorage_setback_bounded: draw-in delta = 6e-3 requested on a tendon of non-positive "
            "length l = 0 (no geometry to absorb the slip)");

  expect_rel(elastic_shortening_loss(195000, 36000, 12), 65);
  EXPECT_EQ(elastic_shortening_loss(195000, 0, 12), 0.0);
  // Shrinkage 195000 x 0.00025 = 48.75, creep 2.2 x 195000 / 36000 x 12 = 143, and 5/6 of the
  // relaxation 40 = 33.33.
  expect_rel(deferred_loss(195000, 36000, 0.00025, 2.2, 12, 40, 5.0 / 6.0), 225.0833333333333);
  expect_rel(deferred_loss(200000, 35000, 0.0003, 2, 10, 50, 5.0 / 6.0),
             60 + 2 * 200000.0 / 35000 * 10 + 50 * 5.0 / 6.0);
  // A zero concrete modulus drops the creep term; shrinkage and relaxation remain.
  expect_rel(deferred_loss(200000, 0, 0.0003, 2, 10, 50, 5.0 / 6.0), 60 + 50 * 5.0 / 6.0);
}

TEST(PrestressLosses, Relaxation) {
  using R = RelaxationClass;
  struct Row {
    R cls;
    double t, sigma, fpk, want;
  };
  const Row rows[] = {
      {R::Class2LowRelaxation, 1000, 1395, 1860, 21.189367380245724},
      {R::Class2LowRelaxation, 500000, 1395, 1860, 67.94771658233648},
      {R::Class1Ordinary, 1000, 1302, 1860, 61.112613455110996},
      {R::Class1Ordinary, 500000, 1302, 1860, 247.39966516551226},
      {R::Class3Bars, 1000, 800, 1030, 31.647833724802005},
      {R::Class3Bars, 500000, 800, 1030, 89.60989221007246},
  };
  for (const Row& r : rows) expect_rel(ec2_relaxation(r.cls, r.t, r.sigma, r.fpk), r.want);
  // Class 2 uses K = 0.66 x 2.5 as a double product.
  EXPECT_EQ(ec2_relaxation(R::Class2LowRelaxation, 1000, 1000, 1000),
            std::exp(9.1) * (0.66 * 2.5) * 1e-5 * 1000);
  // mu capped at 1: the time factor is 1 at every age.
  EXPECT_EQ(ec2_relaxation(R::Class1Ordinary, 1e6, 2000, 1860),
            ec2_relaxation(R::Class1Ordinary, 1, 2000, 1860));
  for (const auto& [t, s, f] : {std::tuple{0.0, 1395.0, 1860.0}, {1000.0, 0.0, 1860.0},
                                {1000.0, 1395.0, -1.0}}) {
    EXPECT_EQ(ec2_relaxation(R::Class2LowRelaxation, t, s, f), 0.0);
  }
  EXPECT_TRUE(std::isnan(ec2_relaxation(R::Class2LowRelaxation, kNan, 1395, 1860)));
}

TEST(AnchorSet, EndsAndOverlap) {
  using E = AnchorEnds;
  const double w = std::sqrt(600.0);  // 200000 x 0.006 / 2
  struct Row {
    E ends;
    double p, l;
    AnchorSet want;
  };
  // With p = 2 and l = 30 the end named first takes w = 24.49 and leaves 5.51, too little for the
  // other, which is then given the whole 30 and sets the overlap flag. On 60 both zones fit, 48.99
  // together.
  const Row rows[] = {
      {E::Or, 2, 30, {4 * w, w, 0, 0, false}},
      {E::Ex, 2, 30, {0, 0, 4 * w, w, false}},
      // The second zone runs into the first: free length 30 - w.
      {E::OrEx, 2, 30, {4 * w, w, 60, 30, true}},
      {E::ExOr, 2, 30, {60, 30, 4 * w, w, true}},
      {E::OrEx, 2, 60, {4 * w, w, 4 * w, w, false}},
      {E::ExOr, 2, 60, {4 * w, w, 4 * w, w, false}},
      // Frictionless: the whole length slips from both ends.
      {E::Or, 0, 30, {40, 30, 0, 0, false}},
      {E::OrEx, 0, 30, {40, 30, 40, 30, true}},
      {E::OrEx, -1, 30, {40, 30, 40, 30, true}},
  };
  for (const Row& r : rows) {
    auto got = double_end_anchor_set(r.ends, 200000, 0.006, r.p, r.l);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->dsigma_origin, r.want.dsigma_origin, 1e-12);
    EXPECT_NEAR(got->omega_origin, r.want.omega_origin, 1e-12);
    EXPECT_NEAR(got->dsigma_extremity, r.want.dsigma_extremity, 1e-12);
    EXPECT_NEAR(got->omega_extremity, r.want.omega_extremity, 1e-12);
    EXPECT_EQ(got->overlap, r.want.overlap);
  }
  // The reference values of a single end.
  auto one = double_end_anchor_set(E::Or, 195000, 0.006, 1.0, 50);
  expect_rel(one->dsigma_origin, 68.41052550594829, 1e-9);
  expect_rel(one->omega_origin, 34.20526275297414, 1e-9);
  // sqrt(1170) = 34.2 exceeds 20, so the full-length form applies: 1170 / 20 + 1.0 x 20 = 78.5.
  one = double_end_anchor_set(E::Or, 195000, 0.006, 1.0, 20);
  EXPECT_EQ(*one, (AnchorSet{78.5, 20, 0, 0, false}));
  // No draw-in: nothing, whatever the length sign or the ends.
  for (E ends : {E::Or, E::Ex, E::OrEx, E::ExOr}) {
    EXPECT_EQ(*double_end_anchor_set(ends, 200000, 0, 2, 30), AnchorSet{});
    EXPECT_EQ(*double_end_anchor_set(ends, 0, 0.006, 2, 30), AnchorSet{});
  }
  EXPECT_EQ(*double_end_anchor_set(E::Or, 200000, 0.0, 2, kNan), AnchorSet{});
  // A draw-in on no length is refused for every code; a NaN length too.
  for (E ends : {E::Or, E::Ex, E::OrEx, E::ExOr}) {
    for (double l : {0.0, -3.0, kNan}) {
      auto refused = double_end_anchor_set(ends, 195000, 0.006, 1.0, l);
      ASSERT_FALSE(refused.has_value());
    }
  }
  // The text names anchorage_setback_bounded although the call is double_end_anchor_set: the
  // refusal is the same for both.
  EXPECT_EQ(to_string(double_end_anchor_set(E::Or, 195000, 0.006, 1.0, kNan).error()),
            "anchorage_setback_bounded: draw-in delta = 6e-3 requested on a tendon of non-positive "
            "length l = NaN (no geometry to absorb the slip)");
}

}  // namespace
