// Road traffic on carriageways: the lane division, the lane combination with transverse weights,
// the LM1 lane loads of the traffic classes, LM1 on EN notional lanes with the search of the lane
// numbers, LM3 special vehicles with the frequent LM1, each against hand sums on small lines, the
// refusals in their order with their exact texts, and the parallel sweeps with one thread and all.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "analysis/influence/influence_line.hpp"
#include "analysis/traffic/fascicule61.hpp"
#include "analysis/traffic/lm3.hpp"
#include "analysis/traffic/traffic.hpp"
#include "analysis/traffic/traffic_error.hpp"
#include "common/number_text.hpp"

namespace {

namespace wa = welv_analysis;
namespace tr = welv_analysis::traffic;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using Weights = std::optional<std::vector<double>>;

wa::InfluenceLine make_line(std::vector<double> x, std::vector<double> v) {
  std::vector<std::int64_t> nodes(x.size(), 0);
  return {std::move(nodes), std::move(x), std::move(v)};
}

std::optional<std::span<const double>> span_of(const Weights& w) {
  if (!w) return std::nullopt;
  return std::span<const double>(*w);
}

tr::Carriageway carriageway(double width) {
  auto c = tr::make_carriageway({1, 2}, tr::BridgeClass::Premiere, width);
  if (!c) throw std::runtime_error(to_string(c.error()));
  return *c;
}

template <class T>
std::string error_of(const std::expected<T, tr::TrafficError>& r) {
  return r ? std::string("(no error)") : to_string(r.error());
}

void expect_near(double got, double expected, const std::string& what) {
  EXPECT_NEAR(got, expected, 1e-12 * std::abs(expected) + 1e-12) << what;
}

// The mid-span bending moment of a simply supported 20 m beam: a tent of height 5 and area 50.
// A tandem of two equal axles 1.2 m apart gives at best 5 + 4.4 = 9.4 times the axle load.
const wa::InfluenceLine kTent = make_line({0, 10, 20}, {0, 5, 0});
const wa::InfluenceLine kTrough = make_line({0, 10, 20}, {0, -5, 0});
// Positive area 1 and negative area -0.4: a UDL of 10 gives (10, -4).
const wa::InfluenceLine kMixed = make_line({0, 1, 2}, {2, 0, -0.8});

const std::string kClass3Text =
    "traffic load system 'EN 1991-2 LM1 class 3' needs data given explicitly: its adjustment "
    "factors alpha_Q/alpha_q/beta, which are not built in for class 3";

std::string weight_text(int entries, int lanes) {
  return "transverse weight vector has " + std::to_string(entries) +
         " entries but the carriageway has " + std::to_string(lanes) + " lane(s)";
}

// ---------------------------------------------------------------------------------------------
// Lane division

TEST(Carriageway, LaneDivision) {
  struct Row {
    double width;
    std::vector<double> widths;
    std::vector<double> centres;
  };
  const double third = 10.0 / 3.0;
  const std::vector<Row> rows{
      {2.9, {}, {}},
      {3.0, {3.0}, {0.0}},
      {4.9, {4.9}, {0.0}},
      {5.0, {2.5, 2.5}, {-1.25, 1.25}},  // 5..6 m: two lanes, not floor(w/3) = 1
      {5.5, {2.75, 2.75}, {-1.375, 1.375}},
      {5.999, {2.9995, 2.9995}, {-1.49975, 1.49975}},
      {6.0, {3.0, 3.0}, {-1.5, 1.5}},
      {7.0, {3.5, 3.5}, {-1.75, 1.75}},
      {9.0, {3.0, 3.0, 3.0}, {-3.0, 0.0, 3.0}},
      {10.0, {third, third, third}, {-third, 0.0, third}},
      {10.5, {3.5, 3.5, 3.5}, {-3.5, 0.0, 3.5}},
  };
  for (const Row& row : rows) {
    const tr::Carriageway c = carriageway(row.width);
    EXPECT_EQ(c.carried_bars, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(c.chargeable_width, row.width);
    ASSERT_EQ(c.lanes.size(), row.widths.size()) << row.width;
    for (std::size_t i = 0; i < c.lanes.size(); ++i) {
      EXPECT_EQ(c.lanes[i].index, i);
      expect_near(c.lanes[i].width, row.widths[i], std::to_string(row.width));
      expect_near(c.lanes[i].centre, row.centres[i], std::to_string(row.width));
    }
  }
}

TEST(Carriageway, WidthRefusals) {
  for (const auto& [width, text] : std::vector<std::pair<double, std::string>>{
           {0.0, "0"}, {-1.0, "-1"}, {kNaN, "NaN"}, {kInf, "inf"}, {-kInf, "-inf"}}) {
    EXPECT_EQ(error_of(tr::make_carriageway({1}, tr::BridgeClass::Deuxieme, width)),
              "carriageway chargeable width = " + text +
                  " m must be finite and > 0 (Fascicule 61 Titre II Art. 2.1)");
  }
  // More lanes than any deck carries are refused before any list is made; the bound is accepted.
  for (const double width : {3000.0000000000005, 3e8, 1e300}) {
    EXPECT_EQ(error_of(tr::make_carriageway({}, tr::BridgeClass::Premiere, width)),
              fmt::format("carriageway width = {} m is above the bound of 3e3 m (1000 lanes)",
                          welv_common::Num{width}));
    EXPECT_EQ(error_of(tr::en_notional_lanes(width)),
              fmt::format("carriageway width = {} m is above the bound of 3e3 m (1000 lanes)",
                          welv_common::Num{width}));
  }
  ASSERT_TRUE(tr::make_carriageway({}, tr::BridgeClass::Premiere, 3000.0));
  EXPECT_EQ(tr::make_carriageway({}, tr::BridgeClass::Premiere, 3000.0)->lanes.size(), 1000U);
  EXPECT_EQ(tr::en_notional_lanes(3000.0)->count, 1000U);
}

// ---------------------------------------------------------------------------------------------
// Lane loads combined across the carriageway

TEST(LanePlacement, Combination) {
  const tr::LaneLoad udl10{{}, {}, 10.0};  // (10, -4) on the mixed line
  const tr::LaneLoad tandem{{{0.0, 100.0}, {1.2, 100.0}}, {}, 2.0};
  struct Row {
    const char* what;
    const wa::InfluenceLine* line;
    double width;
    std::vector<tr::LaneLoad> loads;
    Weights weights;
    std::vector<wa::Extremes> per_lane;
    wa::Extremes total;
  };
  const std::vector<Row> rows{
      {"unit weights", &kMixed, 7.0, {udl10, udl10}, std::nullopt, {{10, -4}, {10, -4}}, {20, -8}},
      // A negative weight turns the relieving extreme adverse.
      {"weights (1, -1)", &kMixed, 7.0, {udl10, udl10}, Weights{{1.0, -1.0}},
       {{10, -4}, {10, -4}}, {14, -14}},
      {"a lane of weight 0 adds nothing", &kMixed, 7.0, {udl10, udl10}, Weights{{0.0, 0.5}},
       {{10, -4}, {10, -4}}, {5, -2}},
      // The same tent cannot relieve: no lane adds to the minimum.
      {"tandem and udl on the tent", &kTent, 7.0, {tandem, udl10}, std::nullopt,
       {{100 + 940, 0}, {500, 0}}, {1540, 0}},
      // inf x 0 is NaN: the other product (inf) stands for the maximum and 0 for the minimum.
      {"a NaN product gives way to the other", &kTent, 3.0, {{{}, {}, 10.0}}, Weights{{kInf}},
       {{500, 0}}, {kInf, 0}},
      {"the same for the minimum", &kTrough, 3.0, {{{}, {}, 10.0}}, Weights{{kInf}},
       {{0, -500}}, {0, -kInf}},
      {"a NaN that remains counts as 0", &kTent, 3.0, {{{}, {}, kNaN}}, std::nullopt,
       {{kNaN, kNaN}}, {0, 0}},
  };
  for (const Row& row : rows) {
    const auto p = tr::worst_lane_placement_per_lane(*row.line, carriageway(row.width), row.loads,
                                                     span_of(row.weights), 106);
    ASSERT_TRUE(p) << row.what << ": " << error_of(p);
    ASSERT_EQ(p->per_lane.size(), row.per_lane.size()) << row.what;
    for (std::size_t i = 0; i < row.per_lane.size(); ++i) {
      if (std::isnan(row.per_lane[i].max)) {
        EXPECT_TRUE(std::isnan(p->per_lane[i].max)) << row.what;
        continue;
      }
      expect_near(p->per_lane[i].max, row.per_lane[i].max, row.what);
      expect_near(p->per_lane[i].min, row.per_lane[i].min, row.what);
    }
    EXPECT_EQ(p->lane_weights, row.weights.value_or(std::vector<double>(row.loads.size(), 1.0)))
        << row.what;
    if (std::isinf(row.total.max)) {
      EXPECT_EQ(p->max, row.total.max) << row.what;
    } else {
      expect_near(p->max, row.total.max, row.what);
    }
    if (std::isinf(row.total.min)) {
      EXPECT_EQ(p->min, row.total.min) << row.what;
    } else {
      expect_near(p->min, row.total.min, row.what);
    }
  }
  // One lane load copied to every lane.
  const auto same = tr::worst_lane_placement(kMixed, carriageway(10.5), udl10, std::nullopt, 10);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->per_lane.size(), 3u);
  expect_near(same->max, 30, "copied");
  expect_near(same->min, -12, "copied");
}

TEST(LanePlacement, Refusals) {
  const tr::LaneLoad load{{}, {}, 1.0};
  const std::string no_lane =
      "carriageway of chargeable width 2.9 m has no traffic lane (Fascicule 61 Titre II Art. 2.2: "
      "n = floor(width/3) = 0): no lane load can be placed on it";
  struct Row {
    const char* what;
    double width;
    std::size_t loads;
    Weights weights;
    std::string text;
  };
  const std::vector<Row> rows{
      // Summing over no lane would report a zero traffic effect as a result.
      {"no lane, no lane load", 2.9, 0, std::nullopt, no_lane},
      {"no lane comes first", 2.9, 1, Weights{{1.0, 1.0}}, no_lane},
      {"three lane loads on two lanes", 7.0, 3, std::nullopt, weight_text(3, 2)},
      {"lane loads counted before weights", 7.0, 3, Weights{{1.0}}, weight_text(3, 2)},
      {"one weight for two lanes", 7.0, 2, Weights{{1.0}}, weight_text(1, 2)},
      {"no lane load for two lanes", 7.0, 0, std::nullopt, weight_text(0, 2)},
  };
  for (const Row& row : rows) {
    const std::vector<tr::LaneLoad> loads(row.loads, load);
    EXPECT_EQ(error_of(tr::worst_lane_placement_per_lane(kTent, carriageway(row.width), loads,
                                                         span_of(row.weights), 10)),
              row.text)
        << row.what;
  }
  EXPECT_EQ(error_of(tr::worst_lane_placement(kTent, carriageway(2.9), load, std::nullopt, 10)),
            no_lane);
}

// ---------------------------------------------------------------------------------------------
// LM1 lane loads of the traffic classes

TEST(Lm1LaneLoads, FromAlphas) {
  struct Row {
    const char* what;
    std::uint8_t class_index;
    std::vector<double> widths;
    double density;
    std::vector<double> tandems;  // axle load per lane, 0 for none
    std::vector<double> udls;
  };
  const std::vector<Row> rows{
      // 3 x 9 x 1.0, then 3 x 2.5 x 1.2.
      {"class 1, four lanes", 0, {3, 3, 3, 3}, 1.0, {300, 200, 100, 0}, {27, 9, 9, 9}},
      {"class 2", 1, {3.5, 3.5}, 1.0, {270, 160}, {3.5 * (0.7 * 9), 3.5 * (1.0 * 2.5)}},
      {"class 5, tonnage density", 4, {4, 4}, 0.75, {60, 60},
       {4 * (0.36 * 9 * 0.75), 4 * (1.3 * 2.5 * 0.75)}},
      {"no lane", 0, {}, 1.0, {}, {}},
  };
  for (const Row& row : rows) {
    const auto alphas = tr::lm_alphas(row.class_index);
    ASSERT_TRUE(alphas) << row.what;
    const auto loads = tr::lm1_lane_loads_from_alphas(*alphas, row.widths, row.density);
    ASSERT_EQ(loads.size(), row.widths.size()) << row.what;
    for (std::size_t i = 0; i < loads.size(); ++i) {
      expect_near(loads[i].udl, row.udls[i], row.what);
      EXPECT_TRUE(loads[i].segments.empty());
      if (row.tandems[i] == 0) {
        EXPECT_TRUE(loads[i].axles.empty()) << row.what << " lane " << i;
        continue;
      }
      ASSERT_EQ(loads[i].axles.size(), 2u) << row.what;
      EXPECT_EQ(loads[i].axles[0].offset, 0.0);
      EXPECT_EQ(loads[i].axles[1].offset, 1.2);
      expect_near(loads[i].axles[0].load, row.tandems[i], row.what);
      expect_near(loads[i].axles[1].load, row.tandems[i], row.what);
    }
  }
  // 0 x NaN is not 0: the fourth lane keeps a tandem that shows the bad factor.
  const auto nan_loads =
      tr::lm1_lane_loads_from_alphas({1, kNaN, 1, 1, 1, 1}, std::vector<double>(4, 3.0), 1.0);
  ASSERT_EQ(nan_loads[3].axles.size(), 2u);
  EXPECT_TRUE(std::isnan(nan_loads[3].axles[0].load));
}

TEST(Lm1LaneLoads, ClassTable) {
  const std::array<double, 6> residual{3.0, 2.5, 0.0, 5.225, 3.25, 1.9};
  for (std::uint8_t c = 0; c < tr::kClassCount; ++c) {
    if (c == 2) {
      EXPECT_EQ(error_of(tr::lm_alphas(c)), kClass3Text);
      EXPECT_EQ(error_of(tr::residual_intensity(c)), kClass3Text);
      continue;
    }
    // The literal intensities are 2.5 x alpha_qr to the last bit.
    EXPECT_EQ(*tr::residual_intensity(c), residual[c]);
    EXPECT_EQ(*tr::residual_intensity(c), 2.5 * tr::lm_alphas(c)->alpha_qr);
  }
  EXPECT_EQ(*tr::lm_alphas(4), (tr::LmAlphas{0.2, 0.3, 0.36, 1.3, 1.3, 0.36}));
  EXPECT_THROW((void)tr::lm_alphas(6), std::out_of_range);
  // 3n / w for the tonnage classes only, 1 for a width that is not positive.
  EXPECT_EQ(tr::lm1_density_factor(0, 2, 7.0), 1.0);
  EXPECT_EQ(tr::lm1_density_factor(3, 2, 8.0), 0.75);
  EXPECT_EQ(tr::lm1_density_factor(5, 2, 0.0), 1.0);
}

// ---------------------------------------------------------------------------------------------
// LM1 on EN notional lanes

TEST(EnNotionalLanes, Division) {
  struct Row {
    double width;
    std::uint64_t count;
    double lane;
    double residual;
  };
  const std::vector<Row> rows{
      {3.0, 1, 3.0, 0.0},   {5.39, 1, 3.0, 5.39 - 3.0}, {5.4, 2, 2.7, 0.0}, {5.99, 2, 2.995, 0.0},
      {6.0, 2, 3.0, 0.0},   {10.5, 3, 3.0, 1.5},        {11.0, 3, 3.0, 2.0},
  };
  for (const Row& row : rows) {
    const auto lanes = tr::en_notional_lanes(row.width);
    ASSERT_TRUE(lanes) << row.width;
    EXPECT_EQ(lanes->roulable_width, row.width);
    EXPECT_EQ(lanes->count, row.count) << row.width;
    EXPECT_EQ(lanes->lane_width, row.lane) << row.width;
    EXPECT_EQ(lanes->residual_width, row.residual) << row.width;
  }
  for (const auto& [width, text] :
       std::vector<std::pair<double, std::string>>{{2.99, "2.99"}, {kNaN, "NaN"}, {kInf, "inf"}}) {
    EXPECT_EQ(error_of(tr::en_notional_lanes(width)),
              "EN 1991-2 carriageway roulable width = " + text +
                  " m is below the smallest notional lane (3 m): outside the EC1-2 Table 4.1 / "
                  "Setra Tableau 1-1 domain (a road carriageway is >= 3 m)");
  }
}

TEST(EnLm1Placement, AgainstHandSums) {
  // On the tent, class 1, 3 m lanes: lane 1 27 x 50 + 300 x 9.4 = 4170, lane 2 450 + 1880 = 2330,
  // lane 3 450 + 940 = 1390, a remaining lane 9 x 50 = 450.
  struct Row {
    const char* what;
    const wa::InfluenceLine* line;
    double width;
    Weights weights;
    double max;
    double min;
    std::vector<std::int64_t> max_numbering;
    std::vector<std::int64_t> min_numbering;
    wa::Extremes residual;
  };
  const std::vector<Row> rows{
      // Base 0.5 x 450 + 450 + 0.2 x 450 = 765; gains 3720 at position 1 for lane 1, then 940 at
      // position 0 for lane 2 and 188 at position 2 for lane 3.
      {"weights (0.5, 1, 0.2)", &kTent, 9.0, Weights{{0.5, 1.0, 0.2}}, 5613, 0, {2, 1, 3},
       {0, 0, 0}, {0, 0}},
      // A residual area of 2 m with 3 kN/m², placed beside the heaviest weight.
      {"residual area", &kTent, 11.0, std::nullopt, 4170 + 2330 + 1390 + 300, 0, {1, 2, 3},
       {0, 0, 0}, {300, 0}},
      {"residual beside the heavier weight", &kTent, 11.0, Weights{{0.5, 2.0, 1.0}},
       0.5 * 1390 + 2 * 4170 + 2330 + 2 * 300, 0, {3, 1, 2}, {0, 0, 0}, {600, 0}},
      // One notional lane: lane number 1 only. It cannot raise the maximum of a trough, where the
      // remaining-lane load alone (0 here) gives the maximum.
      {"one notional lane, trough", &kTrough, 3.0, std::nullopt, 0, -4170, {0}, {1}, {0, 0}},
      {"one notional lane, tent", &kTent, 5.0, std::nullopt, 4170 + 3 * 2 * 50, 0, {1}, {0},
       {300, 0}},
      // A negative weight places lane 1 for the minimum.
      {"negative weight", &kTent, 6.0, Weights{{1.0, -1.0}}, 4170, -4170, {1, 0}, {0, 1}, {0, 0}},
  };
  for (const Row& row : rows) {
    const auto lanes = tr::en_notional_lanes(row.width);
    ASSERT_TRUE(lanes);
    const auto p = tr::en_lm1_worst_placement(*row.line, *lanes, 0, span_of(row.weights), 106);
    ASSERT_TRUE(p) << row.what << ": " << error_of(p);
    expect_near(p->max, row.max, row.what);
    expect_near(p->min, row.min, row.what);
    EXPECT_EQ(p->max_numbering, row.max_numbering) << row.what;
    EXPECT_EQ(p->min_numbering, row.min_numbering) << row.what;
    expect_near(p->residual.max, row.residual.max, row.what);
    expect_near(p->residual.min, row.residual.min, row.what);
    EXPECT_EQ(p->lane_weights.size(), lanes->count);
  }
}

TEST(EnLm1Placement, Refusals) {
  const tr::EnNotionalLanes two = *tr::en_notional_lanes(6.0);
  const std::vector<double> one{1.0};
  // The weight count is checked before the class.
  EXPECT_EQ(error_of(tr::en_lm1_worst_placement(kTent, two, 2, one, 10)), weight_text(1, 2));
  EXPECT_EQ(error_of(tr::en_lm1_worst_placement(kTent, two, 2, std::nullopt, 10)), kClass3Text);
  EXPECT_EQ(error_of(tr::en_lm1_loads(two, 2)), kClass3Text);
  const auto loads = tr::en_lm1_loads(*tr::en_notional_lanes(11.0), 3);
  ASSERT_TRUE(loads);
  EXPECT_EQ(loads->lanes.size(), 3u);
  EXPECT_EQ(loads->residual.udl, (2.09 * 2.5) * 2.0);
}

TEST(EnBestLaneAssignment, Search) {
  using Gains = std::vector<std::vector<double>>;
  using Positions = std::array<std::optional<std::size_t>, tr::kMaxLaneNumbers>;
  const auto none = std::nullopt;
  struct Row {
    const char* what;
    Gains gains;
    std::size_t lane_numbers;
    bool maximise;
    double total;
    Positions positions;
  };
  const std::vector<Row> rows{
      {"equal gains: the lower position", {{5, 5}}, 1, true, 5, {0, none, none}},
      {"a gain of 0 ties with no position", {{0, -1}}, 1, true, 0, {none, none, none}},
      {"minimising", {{-1, -3}}, 1, false, -3, {1, none, none}},
      {"lane number 2 without lane number 1", {{-1, -1}, {4, 2}}, 2, true, 4, {none, 0, none}},
      {"a NaN gain never wins", {{kNaN, 3}}, 1, true, 3, {1, none, none}},
      {"only NaN: no position", {{kNaN}}, 1, true, 0, {none, none, none}},
      {"the pair beats each best", {{10, 9}, {10, 1}}, 2, true, 19, {1, 0, none}},
      // Every permutation totals 3: lane numbers in order on the lowest positions.
      {"ties among permutations", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 3, true, 3, {0, 1, 2}},
      // On one notional lane only lane number 1 is considered, whatever the others would gain.
      {"one lane number", {{1, 1}, {50, 50}, {60, 60}}, 1, true, 1, {0, none, none}},
  };
  for (const Row& row : rows) {
    const std::size_t n = row.gains.front().size();
    std::vector<bool> used(n, false);
    const auto best =
        tr::best_lane_assignment(row.gains, n, row.lane_numbers, 0, used, row.maximise);
    EXPECT_EQ(best.total, row.total) << row.what;
    EXPECT_EQ(best.position, row.positions) << row.what;
    EXPECT_EQ(used, std::vector<bool>(n, false)) << row.what;
  }
}

// ---------------------------------------------------------------------------------------------
// LM3 special vehicles

TEST(SpecialVehicles, Library) {
  const tr::ConvoyPattern crane = tr::vehicle_pattern_kn(tr::SpecialVehicle::VS_48_GRUE);
  ASSERT_EQ(crane.axles.size(), 4u);
  const std::array<double, 4> offsets{0, 1.65, 3.68, 5.33};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(crane.axles[i].offset, offsets[i]);
    EXPECT_EQ(crane.axles[i].load, 24 * 9.81);
  }
  EXPECT_TRUE(crane.segments.empty());
  struct Row {
    tr::SpecialVehicle vehicle;
    std::size_t axles;
    std::size_t blocks;
    double total_t;
  };
  const std::vector<Row> rows{
      {tr::SpecialVehicle::C1, 3, 1, 94},     {tr::SpecialVehicle::C2, 3, 1, 120},
      {tr::SpecialVehicle::D2F1, 0, 1, 245},  {tr::SpecialVehicle::D3F1, 0, 1, 250},
      {tr::SpecialVehicle::D3F2, 0, 2, 250},  {tr::SpecialVehicle::E2F1, 0, 1, 350},
      {tr::SpecialVehicle::E3F1, 0, 1, 400},  {tr::SpecialVehicle::E3F2, 0, 2, 376},
      {tr::SpecialVehicle::VS_48_GRUE, 4, 0, 96},
  };
  for (const Row& row : rows) {
    const tr::ConvoyPattern t = tr::vehicle_pattern(row.vehicle);
    const tr::ConvoyPattern kn = tr::vehicle_pattern_kn(row.vehicle);
    EXPECT_EQ(t.axles.size(), row.axles);
    EXPECT_EQ(t.segments.size(), row.blocks);
    double total = 0.0;
    for (std::size_t i = 0; i < t.axles.size(); ++i) {
      total += t.axles[i].load;
      EXPECT_EQ(kn.axles[i].load, t.axles[i].load * 9.81);
    }
    for (std::size_t i = 0; i < t.segments.size(); ++i) {
      total += t.segments[i].total;
      EXPECT_EQ(kn.segments[i].start, t.segments[i].start);
      EXPECT_EQ(kn.segments[i].length, t.segments[i].length);
      EXPECT_EQ(kn.segments[i].total, t.segments[i].total * 9.81);
    }
    expect_near(total, row.total_t, "total");
  }
}

TEST(Lm3VehicleLane, AgainstHandSums) {
  const double crane_axle = 24 * 9.81;
  const tr::ConvoyPattern crane = tr::vehicle_pattern_kn(tr::SpecialVehicle::VS_48_GRUE);
  const tr::ConvoyPattern block{{}, {{0.0, 4.0, 40.0}}};
  const wa::InfluenceLine plateau = make_line({0, 10}, {1, 1});
  struct Row {
    const char* what;
    const wa::InfluenceLine* line;
    const tr::ConvoyPattern* pattern;
    std::size_t steps;
    double clearance;
    double q;
    wa::Extremes expected;
  };
  // Second axle on the peak: ordinates 4.175 + 5 + 3.985 + 3.16 = 16.32, and 27.416225 of area
  // outside [8.35, 13.68]. 2533 steps of 0.01 m reach it.
  const double crane_peak = 16.32 * crane_axle;
  const std::vector<Row> rows{
      {"crane alone", &kTent, &crane, 2533, 0.0, 0.0, {crane_peak, 0}},
      {"crane with 10.8 kN/m outside its footprint", &kTent, &crane, 2533, 0.0, 10.8,
       {crane_peak + 10.8 * 27.416225, 0}},
      // A clearance of 2 m removes 1 m more at each end: 3.925 + 2.91 of area.
      {"clearance widens the window", &kTent, &crane, 2533, 2.0, 10.8,
       {crane_peak + 10.8 * (27.416225 - 3.925 - 2.91), 0}},
      // A 4 m block of 10 kN/m on the plateau: 40 wherever it is wholly on the line, plus 2 kN/m
      // on the 6 m left outside it; the minimum is the block off the line, with no negative area
      // for the UDL.
      {"block on a plateau", &plateau, &block, 10, 0.0, 2.0, {40 + 12, 0}},
      // steps 0 behaves as 1: the block just before and just after the line, the whole line
      // loaded by q at both positions.
      {"steps 0: two positions", &plateau, &block, 0, 0.0, 2.0, {20, 0}},
      {"no pattern", &kTent, nullptr, 10, 0.0, 5.0, {0, 0}},
      {"a line of one point gives blocks nothing", nullptr, &block, 10, 0.0, 5.0, {0, 0}},
  };
  const wa::InfluenceLine single = make_line({3}, {1});
  const tr::ConvoyPattern empty;
  for (const Row& row : rows) {
    const wa::InfluenceLine& line = row.line ? *row.line : single;
    const tr::ConvoyPattern& pattern = row.pattern ? *row.pattern : empty;
    const wa::Extremes e =
        tr::lm3_vehicle_lane_extreme(line, pattern, row.steps, row.clearance, row.q);
    expect_near(e.max, row.expected.max, row.what);
    expect_near(e.min, row.expected.min, row.what);
  }
  EXPECT_EQ(tr::lm3_vehicle_lane_extreme(make_line({}, {}), crane, 10, 0, 1), (wa::Extremes{}));
}

TEST(Lm3OnCarriageway, AgainstHandSums) {
  const tr::ConvoyPattern crane = tr::vehicle_pattern_kn(tr::SpecialVehicle::VS_48_GRUE);
  const double crane_peak = 16.32 * 24 * 9.81;
  // The crane's lane keeps only its frequent UDL, 0.4 x the lane's LM1 UDL, outside the
  // footprint; the other lanes their frequent LM1: tandems x 0.75 (9.4 x 225 = 2115 for lane 1,
  // 9.4 x 75 = 705 for lane 3) and UDL x 0.4.
  const double vs_lane2 = crane_peak + 0.4 * 9.0 * 27.416225;  // lane-2 UDL 3 x 2.5 x 1.2 = 9
  // 2533 steps move the crane by 0.01 m, 212 steps move a tandem by 0.1 m: their product puts
  // both on their peaks.
  const std::size_t both = 2533 * 212;
  struct Row {
    const char* what;
    double width;
    std::uint64_t vs_lane;
    Weights weights;
    std::vector<wa::Extremes> per_lane;
    wa::Extremes total;
  };
  const std::vector<Row> rows{
      {"one lane", 3.0, 0, std::nullopt, {{crane_peak + 10.8 * 27.416225, 0}},
       {crane_peak + 10.8 * 27.416225, 0}},
      {"vehicle on the middle lane", 9.0, 1, std::nullopt,
       {{0.4 * 27 * 50 + 2115, 0}, {vs_lane2, 0}, {0.4 * 9 * 50 + 705, 0}},
       {0.4 * 27 * 50 + 2115 + vs_lane2 + 0.4 * 9 * 50 + 705, 0}},
      {"weighted", 9.0, 1, Weights{{1.0, 0.5, -1.0}},
       {{0.4 * 27 * 50 + 2115, 0}, {vs_lane2, 0}, {0.4 * 9 * 50 + 705, 0}},
       {0.4 * 27 * 50 + 2115 + 0.5 * vs_lane2, -(0.4 * 9 * 50 + 705)}},
  };
  for (const Row& row : rows) {
    const std::vector<std::uint64_t> lanes{row.vs_lane};
    const auto p = tr::lm3_custom(kTent, carriageway(row.width), crane, lanes, 0.0, 0,
                                  span_of(row.weights), both);
    ASSERT_TRUE(p) << row.what << ": " << error_of(p);
    ASSERT_EQ(p->per_lane.size(), row.per_lane.size());
    for (std::size_t i = 0; i < row.per_lane.size(); ++i) {
      expect_near(p->per_lane[i].max, row.per_lane[i].max, row.what);
      expect_near(p->per_lane[i].min, row.per_lane[i].min, row.what);
    }
    EXPECT_EQ(p->vehicle_term, p->per_lane[row.vs_lane]) << row.what;
    expect_near(p->max, row.total.max, row.what);
    expect_near(p->min, row.total.min, row.what);
  }
  // A lane load that would relieve the crane's lane is left off: a lane of negative width gives a
  // negative frequent UDL.
  tr::Carriageway odd = carriageway(3.0);
  odd.lanes[0].width = -3.0;
  const auto p = tr::lm3_custom(kTent, odd, crane, std::vector<std::uint64_t>{0}, 0.0, 0,
                                std::nullopt, 2533);
  ASSERT_TRUE(p);
  expect_near(p->vehicle_term.max, crane_peak, "negative UDL");
}

TEST(Lm3OnCarriageway, RefusalsInOrder) {
  const tr::ConvoyPattern crane = tr::vehicle_pattern_kn(tr::SpecialVehicle::VS_48_GRUE);
  const std::string multiple =
      "EN 1991-2 LM3 was given 2 designated VS lanes: one special vehicle occupies one path, and "
      "the longitudinal influence-line and lane-weight placement does not distribute a single "
      "convoy transversely across lanes; supply exactly one VS lane";
  const std::string empty =
      "traffic load system 'EN 1991-2 LM3' needs data given explicitly: at least one designated VS "
      "lane (vs_lanes is empty); the special vehicle must run on a named carriageway lane";
  auto lane_count = [](int requested, const char* width, int lanes) {
    return "lane count " + std::to_string(requested) +
           " contradicts Fascicule 61 Titre II Art. 2.2: a chargeable width of " + width +
           " m yields " + std::to_string(lanes) +
           " lane(s) (n = floor(width/3), with 5..6 m -> 2); the count is derived, not chosen";
  };
  struct Row {
    const char* what;
    double width;
    std::vector<std::uint64_t> lanes;
    Weights weights;
    std::uint8_t class_index;
    std::string text;
  };
  const std::vector<Row> rows{
      {"empty lanes before all", 7.0, {}, Weights{{1.0}}, 2, empty},
      {"an index out of range, as a count", 7.0, {5}, std::nullopt, 0, lane_count(6, "7", 2)},
      {"the first index out of range", 7.0, {0, 3, 9}, std::nullopt, 0, lane_count(4, "7", 2)},
      {"index range before the lane count", 7.0, {0, 2}, Weights{{1.0}}, 2, lane_count(3, "7", 2)},
      {"no lane at all", 2.5, {0}, std::nullopt, 0, lane_count(1, "2.5", 0)},
      {"two lanes", 7.0, {0, 1}, Weights{{1.0}}, 2, multiple},
      {"weights before class", 7.0, {1}, Weights{{1.0}}, 2, weight_text(1, 2)},
      {"class 3 last", 7.0, {1}, Weights{{1.0, 1.0}}, 2, kClass3Text},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_of(tr::lm3_custom(kTent, carriageway(row.width), crane, row.lanes, 0.0,
                                      row.class_index, span_of(row.weights), 10)),
              row.text)
        << row.what;
  }
}

TEST(Lm3WithLm1, AgainstHandSums) {
  const double p = 24 * 9.81;
  const std::vector<wa::Axle> crane{{0, p}, {1.65, p}, {3.68, p}, {5.33, p}};
  // Without a UDL it is the moving load; the UDL adds on the area outside the footprint widened
  // by half the clearance at each end, as on a carriageway lane.
  EXPECT_EQ(tr::lm3_with_lm1(kTent, crane, 2533, 0.0, 0.0),
            kTent.moving_load_extreme(crane, 2533));
  const wa::Extremes e = tr::lm3_with_lm1(kTent, crane, 2533, 2.0, 10.8);
  expect_near(e.max, 16.32 * p + 10.8 * (27.416225 - 3.925 - 2.91), "crane");
  expect_near(e.min, 0.0, "crane");
  // A negative offset reaches back: with steps 0 the footprint stands just off each end of the
  // line and the UDL loads all of it.
  const std::vector<wa::Axle> reaching_back{{-1, 0}, {0, 0}};
  const wa::Extremes back = tr::lm3_with_lm1(kMixed, reaching_back, 0, 0.0, 1.0);
  expect_near(back.max, 1.0, "back");
  expect_near(back.min, -0.4, "back");
  EXPECT_EQ(tr::lm3_with_lm1(make_line({}, {}), crane, 10, 0, 1), (wa::Extremes{}));
  EXPECT_EQ(tr::lm3_with_lm1(kTent, std::vector<wa::Axle>{}, 10, 0, 1), (wa::Extremes{}));
}

// ---------------------------------------------------------------------------------------------
// Determinism

TEST(TrafficSweeps, ThreadCountChangesNoBit) {
  std::vector<double> x, v;
  for (int i = 0; i <= 400; ++i) {
    x.push_back(0.1 * i);
    v.push_back(std::sin(0.37 * i) + 0.3 * std::cos(1.3 * i));
  }
  const wa::InfluenceLine line = make_line(x, v);
  const std::vector<wa::Axle> crane{{0, 235.44}, {1.65, 235.44}, {3.68, 235.44}, {5.33, 235.44}};
  struct Outcome {
    std::vector<wa::Extremes> extremes;
    std::vector<double> totals;
  };
  auto run = [&] {
    Outcome o;
    for (const std::size_t steps : {0u, 255u, 256u, 600u, 5000u}) {
      o.extremes.push_back(tr::lm3_with_lm1(line, crane, steps, 1.5, 10.8));
    }
    const auto lm1 = tr::worst_lane_placement_per_lane(
        line, carriageway(10.5),
        tr::lm1_lane_loads_from_alphas(*tr::lm_alphas(0), std::vector<double>(3, 3.5), 1.0),
        std::vector<double>{1.0, -0.5, 0.25}, 4000);
    const auto en = tr::en_lm1_worst_placement(line, *tr::en_notional_lanes(13.0), 3,
                                               std::nullopt, 4000);
    const auto vs =
        tr::lm3_custom(line, carriageway(10.5), tr::vehicle_pattern_kn(tr::SpecialVehicle::C1),
                       std::vector<std::uint64_t>{2}, 1.0, 1, std::nullopt, 3000);
    o.extremes.insert(o.extremes.end(), lm1->per_lane.begin(), lm1->per_lane.end());
    o.extremes.insert(o.extremes.end(), vs->per_lane.begin(), vs->per_lane.end());
    o.totals = {lm1->max, lm1->min, en->max, en->min, vs->max, vs->min};
    return o;
  };
  Outcome one, all;
  tbb::task_arena(1).execute([&] { one = run(); });
  tbb::task_arena(tbb::task_arena::automatic).execute([&] { all = run(); });
  EXPECT_EQ(one.extremes, all.extremes);
  EXPECT_EQ(one.totals, all.totals);
}

}  // namespace
