// The checked combination rules and the road-load formulas as a C++ caller meets them: the
// refusals in their order with their texts, and the values of the rules at their edges.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/dynamics/combination_rules.hpp"
#include "analysis/traffic/fascicule61_tables.hpp"

namespace {

namespace dyn = welv_analysis::dynamics;
namespace tr = welv_analysis::traffic;
using welv_analysis::traffic::BridgeClass;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

template <class T, class E>
std::string refusal(const std::expected<T, E>& r) {
  return r ? std::string("accepted") : std::string(r.error().text());
}

TEST(CombinationRules, RefusalsComeFirstInTheirOrder) {
  // A length mismatch is reported before a bad frequency, a bad frequency before a bad damping.
  EXPECT_EQ(refusal(dyn::cqc({1.0, 2.0}, {-1.0}, kNaN)),
            "cqc: omegas (len 1) must have the same length as vals (len 2)");
  EXPECT_EQ(refusal(dyn::cqc({1.0, 2.0}, {10.0, -1.0}, kNaN)),
            "cqc: omegas[1] must be finite and >= 0 (got -1)");
  EXPECT_EQ(refusal(dyn::cqc({1.0}, {10.0}, kInf)), "cqc: xi must be finite and >= 0 (got inf)");
  EXPECT_EQ(refusal(dyn::double_sum({1.0}, {10.0}, {0.05, 0.05}, -1.0)),
            "combine_double_sum: omegas and xis must match vals length");
  EXPECT_EQ(refusal(dyn::double_sum({1.0}, {10.0}, {kNaN}, -1.0)),
            "combine_double_sum: xis[0] must be finite and >= 0 (got NaN)");
  EXPECT_EQ(refusal(dyn::double_sum({1.0}, {10.0}, {0.05}, kNaN)),
            "combine_double_sum: t_d must be >= 0 (got NaN)");
  EXPECT_EQ(refusal(dyn::ten_percent({1.0}, {})),
            "combine_ten_percent: omegas must match vals length");
  // An endless strong motion is a duration, not a refusal.
  EXPECT_TRUE(dyn::double_sum({1.0}, {10.0}, {0.05}, kInf).has_value());
}

TEST(CombinationRules, TenPercentAndThirtyPercentAtTheirEdges) {
  // A pair exactly 10 % apart is close; a pair with a zero frequency never is.
  EXPECT_EQ(*dyn::ten_percent({3.0, 4.0}, {10.0, 11.0}), std::sqrt(9.0 + 16.0 + 24.0));
  EXPECT_EQ(*dyn::ten_percent({3.0, 4.0}, {10.0, 11.5}), 5.0);
  EXPECT_EQ(*dyn::ten_percent({3.0, 4.0}, {0.0, 0.0}), 5.0);
  EXPECT_TRUE(std::isnan(*dyn::ten_percent({kNaN, 1.0}, {10.0, 30.0})));
  EXPECT_EQ(dyn::srss({3.0, -4.0}), 5.0);
  EXPECT_EQ(dyn::directional_30pct({}), 0.0);
  EXPECT_EQ(dyn::directional_30pct({1.0, -2.0, 0.5}), 2.0 + 0.3 * 1.5);
  EXPECT_TRUE(std::isnan(dyn::directional_30pct({1.0, kNaN})));
}

TEST(RoadLoadTables, FormulasRefuseTheirArgumentsInOrder) {
  EXPECT_EQ(refusal(tr::system_a_intensity(BridgeClass::Troisieme, 3, -1.0, 0.0)),
            "loaded_length must be > 0 (got -1)");
  EXPECT_EQ(refusal(tr::system_a_intensity(BridgeClass::Troisieme, 3, 10.0, 0.0)),
            "lane_width must be between 1 and 10 m (got 0): lane widths are in metres");
  EXPECT_EQ(refusal(tr::coef_majoration_dynamique(10.0, 5.0, kInf)),
            "live_s must be finite (got inf)");
  EXPECT_EQ(refusal(tr::convoy_type("d 3f1")),
            "unknown convoy-type 'D 3F1' (expected C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2)");
  EXPECT_TRUE(tr::convoy_type("e.3.f.2").has_value());
  EXPECT_EQ(tr::coef_bc(BridgeClass::Premiere, 9), 0.7);
  EXPECT_EQ(tr::coef_bt(BridgeClass::Troisieme), std::nullopt);
}

}  // namespace
