/*
 * Checks how section properties are evaluated at an abscissa xi along a bar, where 0 is the origin
 * and 1 the extremity. Small builders make station properties, with optional fields filled in
 * where a test needs to see them kept or dropped, and `props_at` evaluates the constant, linear or
 * parabolic section made from them. The results are compared with closed-form values worked out by
 * hand. The last test does the same for seven-component rows read through `ContrgVariation::at`,
 * whose linear and parabolic forms hold xi within the bar. The tests share no state and can run in
 * any order.
 */
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "model/section_variation.hpp"

using welv_model::ConstantSection;
using welv_model::ContrgRow;
using welv_model::ContrgVariation;
using welv_model::Props;
using welv_model::props_at;
using welv_model::VarLinSection;
using welv_model::VarParaSection;

namespace {

// Leaves `sy`, `sz` and the other optional fields unset, so a test that needs a shear area must
// assign it itself.
Props props(double sx, double ix, double iy, double iz) {
  Props p;
  p.sx = sx;
  p.ix = ix;
  p.iy = iy;
  p.iz = iz;
  return p;
}

// Every optional field that a varying section must drop.
Props with_extras(Props p) {
  p.ipol = 5.0;
  p.vy = 0.4;
  p.wy = -0.4;
  p.vz = 0.6;
  p.wz = -0.7;
  p.exty = 0.01;
  p.extz = 0.02;
  return p;
}

// `sy` and `sz` are left out on purpose: a varying section may keep them, depending on which
// stations give them.
void expect_no_extras(const Props& p) {
  EXPECT_FALSE(p.ipol);
  EXPECT_FALSE(p.vy);
  EXPECT_FALSE(p.wy);
  EXPECT_FALSE(p.vz);
  EXPECT_FALSE(p.wz);
  EXPECT_FALSE(p.exty);
  EXPECT_FALSE(p.extz);
}

}  // namespace

TEST(PropsAt, ConstantKeepsEveryField) {
  Props p = with_extras(props(2.0, 3.0, 4.0, 5.0));
  p.sy = 1.5;
  // 7.0 lies outside the bar: a constant section must not depend on xi at all.
  for (double xi : {0.0, 0.3, 1.0, 7.0}) {
    const Props q = props_at(ConstantSection{p}, xi);
    EXPECT_EQ(q.sx, 2.0);
    EXPECT_EQ(q.sy, 1.5);
    EXPECT_FALSE(q.sz);
    EXPECT_EQ(q.iz, 5.0);
    EXPECT_EQ(q.vy, 0.4);
    EXPECT_EQ(q.wz, -0.7);
    EXPECT_EQ(q.extz, 0.02);
  }
}

// Height varying along `axis`: the inertia about the other axis follows the cube of a linear
// height, everything else is linear.
TEST(PropsAt, VarLinCubeLawOnTheInertiaOfTheVaryingHeight) {
  // With axis z, `iy` goes from 8 to 64, so its cube root goes from 2 to 4. At xi 0.25 that root
  // is 2.5 and `iy` is 15.625, while `iz` stays linear: 8 + 0.25 * 56 = 22. Axis y swaps the two,
  // and either letter case is accepted.
  struct Row {
    char axis;
    double xi;
    double sx, ix, iy, iz;
  };
  // Stations: sx 2 -> 4, ix 1 -> 3, iy 8 -> 64, iz 8 -> 64.
  const Row rows[] = {
      {'z', 0.0, 2.0, 1.0, 8.0, 8.0},     {'z', 1.0, 4.0, 3.0, 64.0, 64.0},
      {'z', 0.5, 3.0, 2.0, 27.0, 36.0},   {'Z', 0.5, 3.0, 2.0, 27.0, 36.0},
      {'z', 0.25, 2.5, 1.5, 15.625, 22.0}, {'y', 0.5, 3.0, 2.0, 36.0, 27.0},
      {'Y', 0.25, 2.5, 1.5, 22.0, 15.625},
  };
  for (const Row& r : rows) {
    const VarLinSection s{with_extras(props(2.0, 1.0, 8.0, 8.0)),
                          with_extras(props(4.0, 3.0, 64.0, 64.0)), r.axis};
    const Props p = props_at(s, r.xi);
    SCOPED_TRACE(testing::Message() << "axis " << r.axis << " xi " << r.xi);
    EXPECT_DOUBLE_EQ(p.sx, r.sx);
    EXPECT_DOUBLE_EQ(p.ix, r.ix);
    // The cube law goes through rounded roots, hence a relative tolerance here.
    EXPECT_NEAR(p.iy, r.iy, 1e-12 * r.iy);
    EXPECT_NEAR(p.iz, r.iz, 1e-12 * r.iz);
    expect_no_extras(p);
  }
}

TEST(PropsAt, VarLinShearAreaOnlyWhenGivenAtBothEnds) {
  VarLinSection s{props(1.0, 1.0, 1.0, 1.0), props(1.0, 1.0, 1.0, 1.0), 'z'};
  s.or_.sy = 0.5;  // origin only: the bar is shear-rigid in that plane
  s.or_.sz = 0.4;
  s.ex.sz = 0.8;
  for (double xi : {0.0, 0.5, 1.0}) {
    const Props p = props_at(s, xi);
    EXPECT_FALSE(p.sy);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(p.sz);
    EXPECT_DOUBLE_EQ(*p.sz, 0.4 + 0.4 * xi);
  }
}

TEST(PropsAt, VarParaReciprocalParabola) {
  // sx 1, 2, 1: 1 / sx is the parabola 1 - 2 xi (1 - xi).
  VarParaSection s{with_extras(props(1.0, 2.0, 3.0, 1.0)), with_extras(props(2.0, 2.0, 3.0, 4.0)),
                   with_extras(props(1.0, 2.0, 3.0, 2.0))};
  s.or_.sy = 1.0;
  s.mi.sy = 2.0;
  s.ex.sy = 1.0;
  s.or_.sz = 1.0;  // missing at mid station: absent
  s.ex.sz = 1.0;
  for (double xi : {0.0, 0.1, 0.25, 0.5, 0.8, 1.0}) {
    SCOPED_TRACE(testing::Message() << "xi " << xi);
    const Props p = props_at(s, xi);
    const double sx = 1.0 / (1.0 - 2.0 * xi * (1.0 - xi));
    EXPECT_NEAR(p.sx, sx, 1e-14);
    // Equal stations give a flat reciprocal: with 0.5 at all three, both the xi and the xi squared
    // coefficients vanish.
    EXPECT_NEAR(p.ix, 2.0, 1e-14);
    EXPECT_NEAR(p.iy, 3.0, 1e-14);
    // 1/iz through (0, 1), (0.5, 0.25), (1, 0.5).
    const double f = 1.0 + (4.0 * 0.25 - 0.5 - 3.0) * xi + 2.0 * (1.0 + 0.5 - 0.5) * xi * xi;
    EXPECT_NEAR(p.iz, 1.0 / f, 1e-14);
    ASSERT_TRUE(p.sy);
    EXPECT_NEAR(*p.sy, sx, 1e-14);
    EXPECT_FALSE(p.sz);
    expect_no_extras(p);
  }
}

// A property the structure option does not need may be 0 at every station (the builder's
// default); it must stay 0 rather than become NaN.
TEST(PropsAt, UnusedZeroPropertyStaysZero) {
  // Interpolating reciprocals of zero would subtract infinities, which gives NaN.
  const VarParaSection para{props(1.0, 0.0, 0.0, 2.0), props(2.0, 0.0, 0.0, 2.0),
                            props(1.0, 0.0, 0.0, 2.0)};
  const VarLinSection lin{props(1.0, 0.0, 0.0, 2.0), props(2.0, 0.0, 0.0, 4.0), 'z'};
  for (double xi : {0.0, 0.3, 0.5, 1.0}) {
    const Props p = props_at(para, xi);
    EXPECT_EQ(p.ix, 0.0);
    EXPECT_EQ(p.iy, 0.0);
    const Props q = props_at(lin, xi);
    EXPECT_EQ(q.ix, 0.0);
    EXPECT_EQ(q.iy, 0.0);
  }
}

TEST(ContrgVariationAt, ClampsAndInterpolates) {
  auto fill = [](double v) {
    ContrgRow r;
    r.fill(v);
    return r;
  };
  const ContrgRow ramp{0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  const ContrgVariation constant{ContrgVariation::Constant{ramp}};
  const ContrgVariation linear{ContrgVariation::Linear{fill(0.0), fill(4.0)}};
  const ContrgVariation parabolic{ContrgVariation::Parabolic{fill(0.0), fill(5.0), fill(2.0)}};
  struct Row {
    const ContrgVariation* v;
    double xi;
    double expected;
  };
  // The parabola passes through the values themselves, not their reciprocals: 0, 5, 2 give 18 xi -
  // 16 xi^2, so 3.5 at 0.25. Unclamped, xi = 3 would give -90 instead of 2.
  const Row rows[] = {
      {&linear, 0.25, 1.0}, {&linear, 1.5, 4.0},     {&linear, -0.2, 0.0},
      {&linear, 1.0, 4.0},  {&parabolic, 0.5, 5.0},  {&parabolic, 0.25, 3.5},
      {&parabolic, 0.0, 0.0}, {&parabolic, 1.0, 2.0}, {&parabolic, 3.0, 2.0},
  };
  for (const Row& r : rows) {
    // Exact equality works because these abscissas and values are exact in binary.
    EXPECT_EQ(r.v->at(r.xi), fill(r.expected)) << "xi " << r.xi;
  }
  for (double xi : {-5.0, 0.7, 2.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(constant.at(xi), ramp);
  }
  // A NaN abscissa is not clamped into a plausible value.
  EXPECT_TRUE(std::isnan(linear.at(std::numeric_limits<double>::quiet_NaN())[0]));
  // Components are independent.
  const ContrgVariation mixed{ContrgVariation::Linear{ramp, fill(0.0)}};
  const ContrgRow half = mixed.at(0.5);
  for (std::size_t k = 0; k < half.size(); ++k) EXPECT_DOUBLE_EQ(half[k], ramp[k] / 2.0);
}
