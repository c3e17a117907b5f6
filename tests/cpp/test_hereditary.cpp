// Kelvin chains, the fit grids, the non-negative least squares and the date
// generators with their refusals.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/hereditary.hpp"

namespace {

using namespace welv_model::hereditary;

std::string error_text(const HereditaryError& e) { return to_string(e); }

TEST(KelvinChain, InterpolatesInLogAge) {
  const KelvinChain chain{{1.0, 10.0}, {1.0, 10.0, 100.0}, {{1.0, 2.0}, {3.0, 6.0}, {5.0, 4.0}}};
  EXPECT_EQ(chain.coeffs_at(0.5), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(chain.coeffs_at(10.0), (std::vector<double>{3.0, 6.0}));  // an interior grid age
  EXPECT_EQ(chain.coeffs_at(500.0), (std::vector<double>{5.0, 4.0}));
  const std::vector<double> mid = chain.coeffs_at(std::sqrt(10.0));  // halfway in log age
  EXPECT_NEAR(mid[0], 2.0, 1e-15);
  EXPECT_NEAR(mid[1], 4.0, 1e-15);
  // Rows of unequal length interpolate over the shorter one.
  const KelvinChain ragged{{1.0}, {1.0, 100.0}, {{1.0, 7.0}, {3.0}}};
  EXPECT_EQ(ragged.coeffs_at(10.0).size(), 1u);

  EXPECT_EQ(chain.phi(10.0, 10.0), 0.0);
  EXPECT_EQ(chain.phi(5.0, 10.0), 0.0);
  EXPECT_NEAR(chain.phi(12.0, 10.0), 3.0 * (1 - std::exp(-2.0)) + 6.0 * (1 - std::exp(-0.2)),
              1e-14);
  EXPECT_NEAR(chain.phi(1e7, 10.0), 9.0, 1e-12);  // the sum of the coefficients
}

TEST(KelvinFit, DefaultGrids) {
  const KelvinFitOptions o = KelvinFitOptions::defaults();
  EXPECT_EQ(o.ages, (std::vector<double>{1, 3, 7, 14, 28, 56, 112, 224, 448, 896, 1792, 3650}));
  ASSERT_EQ(o.taus.size(), 15u);
  for (int k = 0; k < 15; ++k) EXPECT_NEAR(o.taus[k], std::pow(10.0, k / 2.0 - 2), 1e-10 * o.taus[k]);
  ASSERT_EQ(o.durations.size(), 64u);
  EXPECT_EQ(o.durations.front(), std::exp(-4.605170185988091));
  EXPECT_NEAR(o.durations.front(), 0.01, 1e-17);
  EXPECT_NEAR(o.durations.back(), 30000.0, 1e-9);
  for (std::size_t k = 1; k < 64; ++k) EXPECT_LT(o.durations[k - 1], o.durations[k]);
}

TEST(Nnls, SolvesAndRemovesNegativeUnknowns) {
  // Exact non-negative solution of an overdetermined consistent system.
  const std::vector<std::vector<double>> rows{{1, 0}, {0, 1}, {1, 1}};
  auto x = nnls_active_set(rows, {2, 3, 5}, 2);
  ASSERT_TRUE(x.has_value());
  EXPECT_NEAR((*x)[0], 2.0, 1e-10);
  EXPECT_NEAR((*x)[1], 3.0, 1e-10);
  // The unconstrained fit is (2, -1): x1 is removed and x0 refitted alone,
  // min over x0 of (x0 - 2)^2 + 1 + (x0 - 1)^2 at x0 = 1.5.
  x = nnls_active_set(rows, {2, -1, 1}, 2);
  ASSERT_TRUE(x.has_value());
  EXPECT_NEAR((*x)[0], 1.5, 1e-10);
  EXPECT_EQ((*x)[1], 0.0);
  // All-zero rows: the ridge keeps every pivot, the solution is zero.
  x = nnls_active_set({{0, 0, 0}, {0, 0, 0}}, {1, 2}, 3);
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(*x, (std::vector<double>{0, 0, 0}));
}

TEST(Nnls, Degenerate) {
  const std::string text =
      "Kelvin-chain fit degenerated: no non-negative Dirichlet series fits the compliance on the "
      "given retardation times";
  // A right-hand side negative everywhere removes every unknown.
  auto x = nnls_active_set({{1, 2}, {3, 1}, {1, 1}}, {-1, -2, -3}, 2);
  ASSERT_FALSE(x.has_value());
  EXPECT_EQ(error_text(x.error()), text);
  x = nnls_active_set({{1}}, {1}, 0);
  ASSERT_FALSE(x.has_value());
  EXPECT_EQ(x.error(), HereditaryError{HereditaryError::FitDegenerated{}});
}

TEST(DateGenerators, Dates) {
  struct Row {
    const char* what;
    std::expected<std::vector<double>, HereditaryError> got;
    std::vector<double> want;
  };
  const Row rows[] = {
      {"aging 0..10 by 1", aging_dates(0, 10, 1), {1, 2, 3, 4, 6, 8, 10}},
      {"aging empty span", aging_dates(5, 5, 1), {}},
      {"aging 0..100 by 0.5",
       aging_dates(0, 100, 0.5),
       {0.5, 1, 1.5, 2, 3, 4, 5, 6, 8, 10, 12, 14, 18, 22, 26, 30, 38, 46, 54, 62, 78, 94, 100}},
      {"construction 0..3", construction_dates(0, 3), {3}},
      {"construction 0..8", construction_dates(0, 8), {8}},
      {"construction 5..15", construction_dates(5, 15), {10, 15}},
      {"construction 0..20", construction_dates(0, 20), {20.0 / 3.0, 40.0 / 3.0, 20}},
      {"construction empty", construction_dates(2, 2), {}},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(r.got.has_value()) << r.what;
    EXPECT_EQ(*r.got, r.want) << r.what;
  }
  // Increments double every four steps up to 2^31 d0 (about 2.1e6 days here),
  // so a long span needs a few thousand dates only.
  auto long_span = aging_dates(0, 1e10, 1e-3);
  ASSERT_TRUE(long_span.has_value());
  EXPECT_EQ(long_span->back(), 1e10);
  EXPECT_LT(long_span->size(), 5000u);
  EXPECT_FALSE(aging_dates(0, 1e12, 1e-3).has_value());  // 465000 capped steps
}

TEST(DateGenerators, Refusals) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::expected<std::vector<double>, HereditaryError> got;
    const char* text;
  };
  const Row rows[] = {
      {aging_dates(10, 5, 1), "date generator span goes backward: end 5 < start 10 (days)"},
      {aging_dates(0, 10, 0), "aging seed increment d0 must be strictly positive, got 0"},
      {aging_dates(0, 10, -0.5), "aging seed increment d0 must be strictly positive, got -0.5"},
      {aging_dates(0, inf, 1), "date generator bounds must be finite (start 0, end inf)"},
      {aging_dates(nan, 10, 1), "date generator bounds must be finite (start NaN, end 10)"},
      {aging_dates(0, 10, nan), "aging seed increment d0 must be strictly positive, got NaN"},
      {construction_dates(3, 2.5), "date generator span goes backward: end 2.5 < start 3 (days)"},
      {construction_dates(0, inf), "date generator bounds must be finite (start 0, end inf)"},
      {construction_dates(nan, 10), "date generator bounds must be finite (start NaN, end 10)"},
      {construction_dates(-inf, 0), "date generator bounds must be finite (start -inf, end 0)"},
      {construction_dates(0, 1e15),
       "construction date span (span/8-day step ratio overflows the generator) must be strictly "
       "positive, got 1e15"},
  };
  for (const Row& r : rows) {
    ASSERT_FALSE(r.got.has_value()) << r.text;
    EXPECT_EQ(error_text(r.got.error()), r.text);
  }
  // The largest span the construction generator takes: 100001 steps of 8 days.
  auto edge = construction_dates(0, 800008);
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(edge->size(), 100001u);
  EXPECT_FALSE(construction_dates(0, 800008.5).has_value());
  EXPECT_EQ(error_text(HereditaryError{HereditaryError::BadGrid{"taus"}}),
            "taus grid must be non-empty and strictly ascending");
}

}  // namespace
