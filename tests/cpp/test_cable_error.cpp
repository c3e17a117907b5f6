/*
 * Builds cable errors by hand, without running a solver, and compares the whole text that
 * to_string gives for each. A failure here therefore points at the wording or the number format,
 * not at the numerics.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "cable/cable_error.hpp"

using welv_cable::CableError;

// Every kind renders its fixed text with its values by the message number rule.
TEST(CableError, Texts) {
  struct Row {
    CableError error;
    // Compared character for character; the solver tests expect some of the same sentences, so a
    // rewording must reach them too.
    std::string text;
  };
  // The values also probe number formatting: -0.0 keeps its sign, 0.0000001 becomes 1e-7 with no
  // padded exponent, 120 gets no decimal point, and a quiet NaN prints as NaN.
  const Row rows[] = {
      {CableError::NonFinite{"ea"},
       "non-finite cable input: ea"},
      {CableError::EaNotPositive{0},
       "cable EA must be > 0 (got 0)"},
      {CableError::L0NotPositive{-0.0},
       "cable L0 must be > 0 (got -0)"},
      {CableError::NegativeWeight{-2.5},
       "cable weight per length must be >= 0 (got -2.5)"},
      {CableError::VerticalChord{0.0000001, 120},
       "vertical cable chord (horizontal projection 1e-7 vs scale 120): the (H,V) catenary "
       "parameterization degenerates; vertical hangers are not supported"},
      {CableError::ChordTooLong{105.5, 105},
       "chord length 105.5 exceeds the stretched cable length admissible within "
       "the linear-elastic model (105 at 0.05 mean strain)"},
      {CableError::WeightlessSlack{99.5, 100},
       "weightless cable with chord 99.5 <= L0 100: zero tension, indeterminate "
       "geometry"},
      {CableError::NotConverged{"catenary-l0-newton", 100},
       "catenary-l0-newton did not converge within 100 iterations"},
      {CableError::BracketFailed{10, 1e20},
       "tension control could not bracket the taut-branch root on L0 in [10, 1e20]: target tension "
       "above the elastic cap or below the self-weight floor"},
      {CableError::TargetNotPositive{std::nan("")},
       "tension-control target must be > 0 (got NaN)"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch.
  for (const Row& r : rows) EXPECT_EQ(welv_cable::to_string(r.error), r.text);
}
