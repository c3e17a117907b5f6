// Railway load models and the Fascicule 61 convoys: LM71's most adverse application against hand
// sums, the LM71 pattern, the HSLM-A trains and the HSLM-B chart, the two-truck Bc file, and the
// exact texts of the railway and traffic errors.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/influence/influence_line.hpp"
#include "analysis/traffic/fascicule61.hpp"
#include "analysis/traffic/railway.hpp"
#include "analysis/traffic/traffic_error.hpp"

namespace {

namespace wa = welv_analysis;
namespace tr = welv_analysis::traffic;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

wa::InfluenceLine make_line(std::vector<double> x, std::vector<double> v) {
  std::vector<std::int64_t> nodes(x.size(), 0);
  return {std::move(nodes), std::move(x), std::move(v)};
}

template <class T>
std::string error_of(const std::expected<T, tr::RailwayError>& r) {
  return r ? std::string("(no error)") : to_string(r.error());
}

std::string alpha_text(const std::string& alpha) {
  return "LM71/SW0 classification factor alpha = " + alpha +
         " is not one of the EN 1991-2 §6.3.2(3)P values 0.75/0.83/0.91/1.00/1.10/1.21/1.33/1.46 "
         "(alpha is required, with no default)";
}

// The bending moment at mid-span of a simply supported 20 m beam: a tent of height 5.
const wa::InfluenceLine kTent = make_line({0, 10, 20}, {0, 5, 0});

// ---------------------------------------------------------------------------------------------
// LM71 on a line

TEST(Lm71Extreme, AgainstHandSums) {
  // A line whose peak has relieving ordinates 1.6 m away on both sides: summing every axle would
  // give at most 255.33, omitting the relieving ones 500 (+ 80 kN/m on the positive sliver left
  // outside the widened footprint, 16/3).
  const wa::InfluenceLine zigzag = make_line({0, 1.6, 3.2}, {-1, 2, -1});
  struct Row {
    const char* what;
    const wa::InfluenceLine* line;
    std::size_t steps;
    double alpha;
    wa::Extremes expected;
  };
  const wa::InfluenceLine plateau = make_line({0, 10}, {1, 1});
  // At both positions of one step an axle stands on a zero end and the widened footprint covers
  // the whole line: only the line load alone (80 x 0.5) loads the spike.
  const wa::InfluenceLine spike = make_line({0, 0.5, 1}, {0, 1, 0});
  const wa::InfluenceLine trough = make_line({0, 10, 20}, {0, -5, 0});
  const std::vector<Row> rows{
      // Axles at 6.8, 8.4, 10, 11.6 (16.8 x 250) and 80 kN/m on the 23.44 of area outside
      // [6.0, 12.4].
      {"tent, alpha 1", &kTent, 248, 1.0, {16.8 * 250 + 23.44 * 80, 0}},
      {"tent, alpha 1.33", &kTent, 248, 1.33, {8080.016, 0}},
      {"the trough is the tent's mirror", &trough, 248, 1.0, {0, -6075.2}},
      // Position 12 puts the first axle on 0: 1000 from the axles and 4.4 m of line outside
      // [-0.8, 5.6]; the minimum stays at the line load alone on no negative area.
      {"plateau, steps 37", &plateau, 37, 1.0, {1352, 0}},
      {"plateau, steps 1000: best position 0.01 m off", &plateau, 1000, 1.0, {1351.2, 0}},
      {"relieving axles omitted", &zigzag, 5, 1.0, {500 + 16.0 / 3, -500}},
      {"the line load alone is a candidate", &spike, 1, 1.0, {40, 0}},
      // One axle on an end of the line, 9.2 m of line outside the widened footprint.
      {"steps 0 counts as 1: the two end positions", &plateau, 0, 1.0, {250 + 9.2 * 80, 0}},
  };
  for (const Row& row : rows) {
    const auto r = tr::lm71_extreme(*row.line, row.steps, row.alpha);
    ASSERT_TRUE(r.has_value()) << row.what;
    EXPECT_NEAR(r->max, row.expected.max, 1e-12 * std::abs(row.expected.max) + 1e-12) << row.what;
    EXPECT_NEAR(r->min, row.expected.min, 1e-12 * std::abs(row.expected.min) + 1e-12) << row.what;
  }
}

TEST(Lm71Extreme, ClassificationFactorIsCheckedFirst) {
  const wa::InfluenceLine empty = make_line({}, {});
  for (const double alpha : tr::kLm71Alphas) {
    EXPECT_EQ(tr::lm71_extreme(empty, 10, alpha), (wa::Extremes{0, 0})) << alpha;
  }
  struct Row {
    double alpha;
    const wa::InfluenceLine* line;
    std::string text;
  };
  const std::vector<Row> rows{
      {1.05, &kTent, alpha_text("1.05")},
      {1.0000001, &kTent, alpha_text("1.0000001")},
      {2.0, &empty, alpha_text("2")},
      {kNaN, &empty, alpha_text("NaN")},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_of(tr::lm71_extreme(*row.line, 10, row.alpha)), row.text);
  }
}

// ---------------------------------------------------------------------------------------------
// Patterns

TEST(RailwayPatterns, Lm71WithTails) {
  const auto p = tr::lm71_pattern(1.21, 30.0);
  ASSERT_TRUE(p.has_value());
  const double q = 250 * 1.21, block = 80 * 1.21 * 30.0;
  ASSERT_EQ(p->axles.size(), 4u);
  const std::vector<double> offsets{0, 1.6, 3.2, 4.8};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p->axles[i].offset, offsets[i]);
    EXPECT_EQ(p->axles[i].load, q);
  }
  ASSERT_EQ(p->segments.size(), 2u);
  EXPECT_EQ(p->segments[0].start, -30.8);
  EXPECT_EQ(p->segments[1].start, 5.6);
  for (const tr::Segment& s : p->segments) {
    EXPECT_EQ(s.length, 30.0);
    EXPECT_EQ(s.total, block);
  }

  struct Row {
    double alpha, tail;
    std::string text;
  };
  const std::vector<Row> rows{
      {1.2, 0.0, alpha_text("1.2")},  // alpha before the length
      {1.21, 0.0, "tail_length must be finite and > 0 (got 0)"},
      {1.21, -0.0, "tail_length must be finite and > 0 (got -0)"},
      {1.0, -1.0, "tail_length must be finite and > 0 (got -1)"},
      {1.0, kInf, "tail_length must be finite and > 0 (got inf)"},
      {1.0, kNaN, "tail_length must be finite and > 0 (got NaN)"},
  };
  for (const Row& row : rows) EXPECT_EQ(error_of(tr::lm71_pattern(row.alpha, row.tail)), row.text);
}

TEST(RailwayPatterns, HslmATrains) {
  // Every train has 2M + 10 axles of P, starting with the leading power car.
  for (std::uint8_t row = 0; row < 10; ++row) {
    const tr::HslmATrain& t = tr::kHslmA[row];
    const tr::ConvoyPattern p = tr::hslm_a(row);
    EXPECT_TRUE(p.segments.empty());
    ASSERT_EQ(p.axles.size(), 2 * t.m + 10) << int{row};
    for (const wa::Axle& a : p.axles) EXPECT_EQ(a.load, t.p);
    const std::vector<double> head{0, 3, 14, 17, 20.525, 20.525 + t.d, t.coach + 20.525};
    for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(p.axles[i].offset, head[i]) << i;
    // The trailing power car starts 3.525 m behind the last bogie's second axle.
    const double c = t.d + (static_cast<double>(t.m) * t.coach + 20.525) + 3.525;
    EXPECT_EQ(p.axles[2 * t.m + 6].offset, c);
    EXPECT_EQ(p.axles.back().offset, c + 17);
  }
  // A1 ends at 403.05 up to the rounding of the sums that build it.
  EXPECT_NEAR(tr::hslm_a(0).axles.back().offset, 403.05, 1e-12);
  EXPECT_TRUE(tr::hslm_a(10).axles.empty());
}

TEST(RailwayPatterns, HslmBChartRows) {
  struct Row {
    double span;
    std::uint64_t n;
    double d;
  };
  const std::vector<Row> rows{
      {1.0, 10, 3.5},  {6.99, 10, 3.5},  {3.66, 15, 3.25}, {4.3, 15, 3.5},
      // 4.575 is exactly as far from 4.5 as from 4.65 in doubles: the shorter span wins.
      {4.575, 15, 3.5}, {4.0, 20, 3.25}, {5.0, 10, 2.5},
  };
  for (const Row& row : rows) {
    const auto b = tr::hslm_b_nd(row.span);
    ASSERT_TRUE(b.has_value()) << row.span;
    EXPECT_EQ(b->n, row.n) << row.span;
    EXPECT_EQ(b->d, row.d) << row.span;
  }
  ASSERT_EQ(std::abs(4.575 - 4.5), std::abs(4.575 - 4.65));

  const auto range = [](const std::string& l) {
    return "HSLM-B is defined for spans 1 m <= L < 7 m (EN 1991-2 Figure 6.14, Table 6.4); got L "
           "= " + l + " m - for L >= 7 m use HSLM-A (hslm_a)";
  };
  EXPECT_EQ(error_of(tr::hslm_b_nd(7.0)), range("7"));
  EXPECT_EQ(error_of(tr::hslm_b_nd(0.999)), range("0.999"));
  EXPECT_EQ(error_of(tr::hslm_b_nd(kNaN)), range("NaN"));
  EXPECT_EQ(error_of(tr::hslm_b(-kInf)), range("-inf"));
}

TEST(Fascicule61Convoys, BcFileSecondTruck) {
  struct Row {
    double distance, second;
  };
  const std::vector<Row> rows{{8.0, 10.5}, {10.5, 10.5}, {12.0, 12.0}, {kNaN, 10.5}, {-kInf, 10.5}};
  for (const Row& row : rows) {
    const tr::ConvoyPattern p = tr::bc_convoy(row.distance);
    ASSERT_EQ(p.axles.size(), 6u);
    EXPECT_TRUE(p.segments.empty());
    const std::vector<wa::Axle> want{{0, 6},          {4.5, 12}, {6, 12}, {row.second, 6},
                                     {row.second + 4.5, 12}, {row.second + 6, 12}};
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(p.axles[i].offset, want[i].offset) << row.distance;
      EXPECT_EQ(p.axles[i].load, want[i].load) << row.distance;
    }
  }
}

TEST(Fascicule61Convoys, BlockCentredOnThePeak) {
  // D3F1 at steps 2: the middle position centres the 17.05 m block on the peak.
  const auto d3f1 = tr::pattern_extreme(kTent, tr::cv_d3f1(), 2);
  EXPECT_NEAR(d3f1.max, 250 / 17.05 * (50 - 1.475 * 1.475 / 2), 1e-12 * 717.1875);
  EXPECT_NEAR(d3f1.max, 717.1875, 1e-12 * 717.1875);
  EXPECT_EQ(d3f1.min, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Error texts

TEST(RailwayError, Texts) {
  struct Row {
    tr::RailwayError error;
    std::string text;
  };
  const std::vector<Row> rows{
      {{tr::RailwayError::AlphaNotClassified{0.9}}, alpha_text("0.9")},
      {{tr::RailwayError::NonPositiveLength{"length", 0.0}},
       "length must be finite and > 0 (got 0)"},
      {{tr::RailwayError::HslmBSpanOutOfRange{7.0}},
       "HSLM-B is defined for spans 1 m <= L < 7 m (EN 1991-2 Figure 6.14, Table 6.4); got L = 7 "
       "m - for L >= 7 m use HSLM-A (hslm_a)"},
      {{tr::RailwayError::ModelFreeSweepRefused{"hslm_resonance_sweep"}},
       "hslm_resonance_sweep: a model-free HSLM resonance/dynamic sweep cannot define the dynamic "
       "system (M, C, K); use the model-aware time-history sweep Model.hslm_resonance_sweep, or "
       "static HSLM placement (hslm_a / hslm_b + InfluenceLine.pattern_extreme)"},
      {{tr::RailwayError::OutOfRange{{.name = "l_phi",
                                      .lo = 0.0,
                                      .hi = 1000.0,
                                      .unit = "m",
                                      .hint = "in metres",
                                      .lo_excluded = true},
                                     20000.0}},
       "l_phi must be more than 0 and at most 1e3 m (got 2e4): in metres"},
  };
  for (const Row& row : rows) EXPECT_EQ(to_string(row.error), row.text);
}

TEST(TrafficError, Texts) {
  struct Row {
    tr::TrafficError error;
    std::string text;
  };
  const std::vector<Row> rows{
      {{tr::TrafficError::WidthNotPositive{-2.5}},
       "carriageway chargeable width = -2.5 m must be finite and > 0 (Fascicule 61 Titre II Art. "
       "2.1)"},
      {{tr::TrafficError::LaneCountMismatch{7.0, 2, 3}},
       "lane count 3 contradicts Fascicule 61 Titre II Art. 2.2: a chargeable width of 7 m yields "
       "2 lane(s) (n = floor(width/3), with 5..6 m -> 2); the count is derived, not chosen"},
      {{tr::TrafficError::NoA1Cell{tr::BridgeClass::Troisieme, 3}},
       "Fascicule 61 Titre II Art. 4.21 a1 has no cell for class Troisieme with 3 loaded lane(s) "
       "(empty cell - excluded by the class definition)"},
      {{tr::TrafficError::NotHeld{"EN 1991-2 LM1 class 3", "the national annex"}},
       "traffic load system 'EN 1991-2 LM1 class 3' needs data given explicitly: the national "
       "annex"},
      {{tr::TrafficError::WeightCount{2, 3}},
       "transverse weight vector has 3 entries but the carriageway has 2 lane(s)"},
      {{tr::TrafficError::BelowNotionalLane{2.5, 3.0}},
       "EN 1991-2 carriageway roulable width = 2.5 m is below the smallest notional lane (3 m): "
       "outside the EC1-2 Table 4.1 / Setra Tableau 1-1 domain (a road carriageway is >= 3 m)"},
      {{tr::TrafficError::MultipleVsLanes{2}},
       "EN 1991-2 LM3 was given 2 designated VS lanes: one special vehicle occupies one path, and "
       "the longitudinal influence-line and lane-weight placement does not distribute a single "
       "convoy transversely across lanes; supply exactly one VS lane"},
  };
  for (const Row& row : rows) EXPECT_EQ(to_string(row.error), row.text);
  EXPECT_EQ(tr::bridge_class_name(tr::BridgeClass::Premiere), "Premiere");
  EXPECT_EQ(tr::bridge_class_name(tr::BridgeClass::Deuxieme), "Deuxieme");
}

}  // namespace
