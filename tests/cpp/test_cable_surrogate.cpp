// The Ernst surrogate stiffness, its note above the sag limit and its refusals.
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cable/surrogate.hpp"

using namespace welv_cable;

namespace {
// Feeds k_comb with fixed rows of ea, lc, w and h and compares what it returns with worked
// numbers. The first test covers accepted rows: the combined stiffness, its two parts, chi and the
// optional note above the limit. The second covers refused rows, where the error text shows which
// check answered first. The two constants supply the non-finite inputs, and kInf is also the sag
// stiffness expected of a weightless cable.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(KComb, Values) {
  struct Row {
    double ea, lc, w, h;
    double k, chi;
    std::optional<std::string> note;
  };
  // The expected k is 1 / (lc/ea + w^2 * lc^3 / (12 * h^3)). In the first row that is 1 / (5e-8 +
  // 8.3333e-7), or about 1132075.47.
  const Row rows[] = {
      // chi is exactly the double 0.1: at the limit, no note.
      {2e9, 100, 100, 1e5, 1132075.4716981132, 0.1, std::nullopt},
      {2e9, 100, 200, 1e5, 295566.50246305419, 0.2,
       "NOTE: cable sag parameter w*Lc/H = 0.2 exceeds 0.1: the linear (Ernst) surrogate stiffness "
       "error bound chi^2/10 = 4.000e-3 exceeds 1e-3 relative; use the exact catenary regime"},
      {2e6, 200, 0.5, 500, 697.6744186046512, 0.2, "NOTE: cable sag parameter w*Lc/H = 0.2 exceeds "
                                                   "0.1: the linear (Ernst) surrogate stiffness "
                                                   "error bound chi^2/10 = 4.000e-3 exceeds 1e-3 "
                                                   "relative; use the exact catenary regime"},
      {2e6, 50, 3000, 1000, 1.0 / (25e-6 + 93.75), 150.0,
       "NOTE: cable sag parameter w*Lc/H = 150 exceeds 0.1: the linear (Ernst) surrogate stiffness "
       "error bound chi^2/10 = 2.250e3 exceeds 1e-3 relative; use the exact catenary regime"},
      {3e6, 60, 0.0, 10, 5e4, 0.0, std::nullopt},
  };
  for (const Row& r : rows) {
    const auto s = k_comb(r.ea, r.lc, r.w, r.h);
    ASSERT_TRUE(s.has_value()) << to_string(s.error());
    EXPECT_NEAR(s->k_comb, r.k, 1e-12 * r.k);
    EXPECT_DOUBLE_EQ(s->chi, r.chi);
    EXPECT_EQ(s->k_ea, r.ea / r.lc);
    EXPECT_EQ(s->regime, CableRegime::LinearSurrogate);
    // An ASSERT, because the block below dereferences the note and an empty optional must stop the
    // test first.
    ASSERT_EQ(s->note.has_value(), r.note.has_value()) << r.k;
    if (r.note) {
      EXPECT_EQ(s->note->text, *r.note);
      EXPECT_EQ(s->note->chi, s->chi);
      EXPECT_EQ(s->note->limit, 0.1);
      EXPECT_DOUBLE_EQ(s->note->error_bound, r.chi * r.chi / 10.0);
    }
  }
  // With w = 0 the sag term vanishes, so its stiffness is infinite and k_comb equals ea/lc, here
  // 5e4.
  EXPECT_EQ(k_comb(3e6, 60, 0.0, 10)->k_sag, kInf);
  EXPECT_DOUBLE_EQ(k_comb(2e9, 100, 100, 1e5)->k_sag, 1.2e6);
}

TEST(KComb, RefusalsInCheckOrder) {
  struct Row {
    double ea, lc, w, h;
    std::string text;
  };
  // Where a row holds two bad values, the text must name the earlier argument: ea = -1 with lc = 0
  // reports EA. A w of -inf is reported as non-finite, not as negative.
  const Row rows[] = {
      {kNaN, kNaN, 1, 1, "non-finite cable input: ea"},
      {1, kInf, kNaN, 1, "non-finite cable input: lc"},
      {1, 1, -kInf, kNaN, "non-finite cable input: w"},
      {1, 1, 1, kInf, "non-finite cable input: h"},
      {-1, 0, 1, 1, "cable EA must be > 0 (got -1)"},
      {1, 0, -1, 1, "cable L0 must be > 0 (got 0)"},
      {1, 1, -1, 0, "cable weight per length must be >= 0 (got -1)"},
      {1, 1, 1, 0, "tension-control target must be > 0 (got 0)"},
  };
  for (const Row& r : rows) {
    const auto s = k_comb(r.ea, r.lc, r.w, r.h);
    ASSERT_FALSE(s.has_value()) << r.text;
    EXPECT_EQ(to_string(s.error()), r.text);
  }
}
