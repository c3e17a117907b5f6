// UELM stage 1: H and the funicular from the simple-beam moment, the segment
// lengths from the catenary inversion, the corrections of an outer pass, and
// the layout refusals in check order, and the search of the corrections that
// give chosen lengths.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/form_finding/uelm.hpp"
#include "cable/kernel.hpp"

using namespace welv_analysis::form_finding;
using welv_cable::CatenaryOptions;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const CatenaryOptions kOptions{100, 1e-12, 200, 1e-13};

UelmSpan one_hanger(double w) {
  return UelmSpan{0, 0, 100, 0, {50}, {1000}, 0, 10, 1e8, w};
}

}  // namespace

// One load at mid-span: H = (P·L/4 + w·L²/8)/sag, the node at the sag, and two
// symmetric segments of the cable with that H.
TEST(UelmStage1, OneHanger) {
  struct Row {
    double w, h, l0;
  };
  const Row rows[] = {{0.0, 2500.0, 50.98889516907063}, {10.0, 3750.0, 51.02456593096690}};
  for (const Row& r : rows) {
    const auto s = stage1_with(one_hanger(r.w), std::nullopt, kOptions);
    ASSERT_TRUE(s.has_value()) << to_string(s.error());
    EXPECT_NEAR(s->h, r.h, 1e-12 * r.h);
    ASSERT_EQ(s->node_z.size(), 1u);
    EXPECT_NEAR(s->node_z[0], -10.0, 1e-12 * 10);
    ASSERT_EQ(s->segment_l0.size(), 2u);
    EXPECT_NEAR(s->segment_l0[0], r.l0, 1e-9 * r.l0) << r.w;
    EXPECT_NEAR(s->segment_l0[1], r.l0, 1e-9 * r.l0) << r.w;
  }
}

// Without cable weight the stage-1 polygon is the exact funicular: at every
// hanger node the vertical pulls of the two straight segments, H times the
// change of slope, carry the hanger load; the sag node lies `sag` below the
// anchors' chord; each L0 is the segment's chord shortened by its stretch.
TEST(UelmStage1, WeightlessFunicularIsExact) {
  const UelmSpan span{-20, 5, 160, 32, {0, 35, 70, 110, 150}, {800, 1500, 400, 1200, 600}, 2,
                      14, 5e7, 0.0};
  const auto s = stage1_with(span, std::nullopt, kOptions);
  ASSERT_TRUE(s.has_value()) << to_string(s.error());
  std::vector<double> x{span.x_left}, z{span.z_left};
  for (std::size_t i = 0; i < 5; ++i) {
    x.push_back(span.hanger_x[i]);
    z.push_back(s->node_z[i]);
  }
  x.push_back(span.x_right);
  z.push_back(span.z_right);
  for (std::size_t i = 0; i < 5; ++i) {
    const double left = (z[i + 1] - z[i]) / (x[i + 1] - x[i]);
    const double right = (z[i + 2] - z[i + 1]) / (x[i + 2] - x[i + 1]);
    EXPECT_NEAR(s->h * (right - left), span.hanger_load[i], 1e-9 * span.hanger_load[i]) << i;
  }
  const double chord_z = 5 + (70 + 20) * 27.0 / 180.0;
  EXPECT_NEAR(chord_z - s->node_z[2], 14.0, 1e-12 * 14);
  ASSERT_EQ(s->segment_l0.size(), 6u);
  for (std::size_t j = 0; j < 6; ++j) {
    const double dx = x[j + 1] - x[j];
    const double chord = std::hypot(dx, z[j + 1] - z[j]);
    const double tension = s->h * chord / dx;
    EXPECT_NEAR(s->segment_l0[j], chord / (1 + tension / span.ea), 1e-12 * chord) << j;
  }
}

// An outer pass's correction: the virtual sag sets H, the virtual abscissa
// moves the sag node (and its load), the offsets shift the elevations.
TEST(UelmStage1, Correction) {
  const UelmSpan span{0, 0, 90, 0, {30, 60}, {1000, 1000}, 0, 6, 1e8, 0.0};
  const UelmCorrection c{{0.25, -0.5}, 8.0, 45.0};
  const auto s = stage1_with(span, c, kOptions);
  ASSERT_TRUE(s.has_value()) << to_string(s.error());
  // Loads at 45 and 60: R = 1000·45/90 + 1000·30/90, M(45) = R·45, M(60) = R·60 - 1000·15.
  const double reaction = 500.0 + 1000.0 / 3.0;
  const double h = reaction * 45 / 8.0;
  EXPECT_NEAR(s->h, h, 1e-12 * h);
  EXPECT_NEAR(s->node_z[0], 0.25 - 8.0, 1e-12);
  EXPECT_NEAR(s->node_z[1], -0.5 - (reaction * 60 - 15000) / h, 1e-12);
  // The first segment ends at the virtual abscissa.
  const double chord = std::hypot(45.0, s->node_z[0]);
  EXPECT_NEAR(s->segment_l0[0], chord / (1 + s->h * chord / 45.0 / 1e8), 1e-12 * chord);
}

TEST(UelmStage1, RefusalsInCheckOrder) {
  struct Row {
    const char* what;
    UelmSpan span;
    std::optional<UelmCorrection> correction;
    std::string text;
  };
  const auto span = [](auto edit) {
    UelmSpan s{0, 0, 100, 0, {25, 50, 75}, {100, 100, 100}, 1, 10, 1e8, 1.0};
    edit(s);
    return s;
  };
  const std::string bad = "bad UELM layout: ";
  const Row rows[] = {
      {"no hangers", span([](UelmSpan& s) { s.hanger_x.clear(); s.hanger_load.clear(); }),
       std::nullopt, bad + "no hanger points"},
      {"load count", span([](UelmSpan& s) { s.hanger_load.pop_back(); s.x_right = -1; }),
       std::nullopt, bad + "hanger_load length != hanger_x length"},
      {"span reversed", span([](UelmSpan& s) { s.x_right = -1; s.hanger_x[0] = kNaN; }),
       std::nullopt, bad + "x_right must exceed x_left"},
      {"span infinite", span([](UelmSpan& s) { s.x_right = kInf; }), std::nullopt,
       bad + "x_right must exceed x_left"},
      {"hanger at x_left", span([](UelmSpan& s) { s.hanger_x[0] = 0; s.sag = 0; }), std::nullopt,
       bad + "hanger abscissa outside the open span"},
      {"hanger NaN", span([](UelmSpan& s) { s.hanger_x[2] = kNaN; }), std::nullopt,
       bad + "hanger abscissa outside the open span"},
      {"not increasing before the load", span([](UelmSpan& s) {
         s.hanger_x[1] = 25;
         s.hanger_load[1] = kNaN;
       }),
       std::nullopt, bad + "hanger abscissae must be strictly increasing"},
      {"load of hanger 0 before abscissa 1", span([](UelmSpan& s) {
         s.hanger_load[0] = kInf;
         s.hanger_x[1] = 200;
       }),
       std::nullopt, bad + "non-finite hanger load"},
      {"sag node", span([](UelmSpan& s) { s.sag_node = 3; s.sag = -1; }), std::nullopt,
       bad + "sag_node out of range"},
      {"sag", span([](UelmSpan& s) { s.sag = kInf; s.w = -1; }), std::nullopt,
       bad + "sag must be finite and > 0"},
      {"w", span([](UelmSpan& s) { s.w = kNaN; }), std::nullopt, bad + "w must be finite and >= 0"},
      {"virtual sag", span([](UelmSpan&) {}), UelmCorrection{{0, 0}, 0.0, 50},
       bad + "virtual sag became non-positive (outer fixed point diverged)"},
      {"offset count", span([](UelmSpan&) {}), UelmCorrection{{0, 0}, 10, 50},
       bad + "virtual profile correction length mismatch"},
      {"virtual abscissa NaN", span([](UelmSpan&) {}), UelmCorrection{{0, 0, 0}, 10, kNaN},
       bad + "simple-beam moment at the sag node must be > 0 (downward net load)"},
      {"upward net load", span([](UelmSpan& s) { s.hanger_load = {100, -400, 100}; }),
       std::nullopt, bad + "simple-beam moment at the sag node must be > 0 (downward net load)"},
      {"segment", span([](UelmSpan& s) { s.ea = 0; }), std::nullopt,
       "UELM stage-1 segment 0: cable EA must be > 0 (got 0)"},
  };
  for (const Row& r : rows) {
    const auto s = stage1_with(r.span, r.correction, kOptions);
    ASSERT_FALSE(s.has_value()) << r.what;
    EXPECT_EQ(to_string(s.error()), r.text) << r.what;
  }
  // -0 is a weight of zero.
  EXPECT_TRUE(stage1_with(span([](UelmSpan& s) { s.w = -0.0; }), std::nullopt, kOptions));
}

// The search of the corrections from the uncorrected point: the lengths of a
// known correction are reached (the sag node's offset is not an unknown and
// stays 0); lengths no polygon gives (the two segments at the sag node shorter
// than their horizontal projections) leave the nearest point found, closer
// than the start or the start itself, never a worse one.
TEST(UelmStage1, ReachingChosenLengths) {
  struct Row {
    const char* what;
    double w;
    UelmCorrection aim;
    std::vector<double> scale;  // of each aimed length
    bool reached;
  };
  const UelmSpan base{0, 0, 100, 0, {20, 40, 60, 80}, {600, 900, 900, 600}, 1, 9, 1e7, 0.0};
  const Row rows[] = {
      {"weightless", 0.0, {{0.3, 0.0, -0.2, 0.1}, 9.4, 41.0}, {1, 1, 1, 1, 1}, true},
      {"weighted", 20.0, {{-0.2, 0.0, 0.4, 0.25}, 8.7, 39.5}, {1, 1, 1, 1, 1}, true},
      {"two segments shorter than their spans", 0.0, {{0.0, 0.0, 0.0, 0.0}, 9.0, 40.0},
       {1, 0.9, 0.9, 1, 1}, false},
  };
  const double tol = 1e-10;
  for (const Row& r : rows) {
    UelmSpan span = base;
    span.w = r.w;
    const auto start = stage1_with(span, std::nullopt, kOptions);
    ASSERT_TRUE(start.has_value()) << r.what;
    const auto aimed = stage1_with(span, r.aim, kOptions);
    ASSERT_TRUE(aimed.has_value()) << r.what;
    std::vector<double> target = aimed->segment_l0;
    for (std::size_t j = 0; j < target.size(); ++j) target[j] *= r.scale[j];
    const UelmStage1Point from{UelmCorrection{{0, 0, 0, 0}, span.sag, 40.0}, *start};
    const auto got = stage1_reaching(span, from, target, tol, 1e-6 * 100, kOptions);
    const auto miss = [&](const std::vector<double>& l0) {
      double sum = 0.0;
      for (std::size_t j = 0; j < l0.size(); ++j) sum += (l0[j] - target[j]) * (l0[j] - target[j]);
      return std::sqrt(sum);
    };
    // The point returned is what stage 1 makes of its correction.
    const auto again = stage1_with(span, got.correction, kOptions);
    ASSERT_TRUE(again.has_value()) << r.what;
    EXPECT_EQ(again->segment_l0, got.stage1.segment_l0) << r.what;
    EXPECT_EQ(got.correction.offsets[1], 0.0) << r.what;
    if (r.reached) {
      for (std::size_t j = 0; j < target.size(); ++j) {
        EXPECT_NEAR(got.stage1.segment_l0[j], target[j], tol) << r.what << " segment " << j;
      }
      EXPECT_NEAR(got.correction.virtual_sag, r.aim.virtual_sag, 1e-6) << r.what;
      EXPECT_NEAR(got.correction.virtual_x, r.aim.virtual_x, 1e-6) << r.what;
    } else {
      EXPECT_LE(miss(got.stage1.segment_l0), miss(start->segment_l0)) << r.what;
      EXPECT_GT(miss(got.stage1.segment_l0), 1.0) << r.what;
    }
  }
}
