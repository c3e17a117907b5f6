// UELM stage 1: H and the funicular from the simple-beam moment, the segment
// lengths from the catenary inversion, the corrections of an outer pass, and
// the layout refusals in check order, and how the lengths answer the
// corrections.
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

// How the lengths answer the corrections, as the outer pass linearises them: the sag node's
// place among the unknowns holds the virtual sag (its offset stays 0), the last one the virtual
// abscissa; an offset moves the two segments of its node only; and a small step moves the lengths
// as the Jacobian foresees, up to the second order of the step (the lengths bend by at most
// 1/chord per unit of squared offset).
TEST(UelmStage1, LengthsAnswerTheCorrections) {
  const UelmSpan base{0, 0, 100, 0, {20, 40, 60, 80}, {600, 900, 900, 600}, 1, 9, 1e7, 0.0};
  const UelmCorrection c{{-0.2, 0.0, 0.4, 0.25}, 8.7, 39.5};
  const std::vector<double> step{1e-3, -2e-3, 1.5e-3, -1e-3, 2e-3};
  const UelmCorrection moved = corrected_by(c, 1, step);
  EXPECT_EQ(moved.offsets, (std::vector<double>{-0.2 + 1e-3, 0.0, 0.4 + 1.5e-3, 0.25 - 1e-3}));
  EXPECT_EQ(moved.virtual_sag, 8.7 - 2e-3);
  EXPECT_EQ(moved.virtual_x, 39.5 + 2e-3);
  for (const double w : {0.0, 20.0}) {
    UelmSpan span = base;
    span.w = w;
    const auto at = stage1_with(span, c, kOptions);
    const auto next = stage1_with(span, moved, kOptions);
    ASSERT_TRUE(at && next) << w;
    const auto j = stage1_lengths_jacobian(span, UelmStage1Point{c, *at}, 1e-4, kOptions);
    ASSERT_TRUE(j.has_value()) << w;
    ASSERT_EQ(j->size(), 25u);
    const auto entry = [&](std::size_t row, std::size_t col) { return (*j)[col * 5 + row]; };
    for (const std::size_t node : {0u, 2u, 3u}) {
      for (std::size_t segment = 0; segment < 5; ++segment) {
        const bool touched = segment == node || segment == node + 1;
        EXPECT_EQ(entry(segment, node) != 0.0, touched) << w << " " << node << " " << segment;
      }
    }
    double squared = 0.0;
    for (const double v : step) squared += v * v;
    for (std::size_t segment = 0; segment < 5; ++segment) {
      double foreseen = at->segment_l0[segment];
      for (std::size_t k = 0; k < 5; ++k) foreseen += entry(segment, k) * step[k];
      EXPECT_NEAR(next->segment_l0[segment], foreseen, squared / 19.0) << w << " " << segment;
    }
  }
}
