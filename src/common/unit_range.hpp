// The ranges that catch a value given in the wrong unit, and the one text that refuses them.
//
// A strength in Pa where MPa is meant, a thickness in mm beside coordinates in m, a humidity as
// a fraction where a percentage is meant: each is a number a thousand (or a hundred) times off
// that a formula takes without a word. A range here is set wide enough for any real bridge and
// tight enough that such a slip falls outside it. Every refusal reads
//   "{name} must be between {lo} and {hi} {unit} (got {v}): {hint}"
// with "at most {hi}" for a range without a lower end ("a finite number, at most {hi}" for NaN
// and the infinities, which that bound alone would not name), "more than {lo} and at most {hi}" for
// one whose lower end is excluded, "0 or between" where 0 is the law's own "none", and "{lo}
// and {hi} times {other} = {value}" for a ratio of two arguments given in the caller's units.
// Numbers follow the message number rule.
//
// No range holds NaN or an infinity: a range is the set of real values a formula may take, and
// its text names the argument and its unit for them as for any other value refused. A bound is
// judged with a relative slack of kBoundSlack, so that a value derived from others (a yield
// displacement Qd/(k1 − k2) from k1 = Fy/dy) is not refused for the rounding of its own
// computation when it lies on the bound.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace welv_common {

// The relative slack of a bound: far above the rounding of the few operations that derive a
// judged value (about 1e-16 each, times the cancellation of a difference), far below the factor
// of 10 or more of any unit slip.
inline constexpr double kBoundSlack = 1e-12;

// Whether lo <= v <= hi up to the slack of each bound, v finite.
[[nodiscard]] inline bool within_bounds(double v, double lo, double hi) {
  return std::isfinite(v) && v >= lo - std::fabs(lo) * kBoundSlack &&
         v <= hi + std::fabs(hi) * kBoundSlack;
}

struct UnitRange {
  std::string_view name;  // the argument, as its caller writes it
  double lo = -std::numeric_limits<double>::infinity();  // inclusive; -inf: no lower bound
  double hi = 0.0;                                        // inclusive
  std::string_view unit;  // "MPa", "mm", "%" ...; empty for a pure number
  std::string_view hint;  // the likely slip, or empty
  bool zero_allowed = false;  // 0 is accepted as well: the law reads it as "not given"
  bool lo_excluded = false;   // the lower end is excluded: v > lo (a length > 0)

  // Whether v lies within the range (or is 0 where that is allowed). NaN and the infinities
  // never do.
  [[nodiscard]] bool holds(double v) const {
    if (zero_allowed && v == 0.0) return true;
    if (lo_excluded && !(v > lo)) return false;
    return within_bounds(v, lo, hi);
  }

  bool operator==(const UnitRange&) const = default;
};

// The refusal of v by the range.
[[nodiscard]] std::string out_of_range_text(const UnitRange& range, double v);

// A range on the ratio of an argument to another value in the same (caller's) units: v must lie
// within [lo, hi] times `reference`, a finite value > 0. `other` names the reference ("p0/ap",
// "fck").
struct RatioRange {
  std::string_view name;
  double lo = 0.0;
  double hi = 0.0;
  std::string_view other;
  std::string_view hint;

  [[nodiscard]] bool holds(double v, double reference) const {
    return within_bounds(v, lo * reference, hi * reference);
  }

  bool operator==(const RatioRange&) const = default;
};

// "{name} must be between {lo} and {hi} times {other} = {reference} (got {v}): {hint}"
[[nodiscard]] std::string out_of_ratio_text(const RatioRange& range, double v, double reference);

}  // namespace welv_common
