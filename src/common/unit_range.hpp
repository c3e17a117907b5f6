// The ranges that catch a value given in the wrong unit, and the one text that refuses them.
//
// A strength in Pa where MPa is meant, a thickness in mm beside coordinates in m, a humidity as
// a fraction where a percentage is meant: each is a number a thousand (or a hundred) times off
// that a formula takes without a word. A range here is set wide enough for any real bridge and
// tight enough that such a slip falls outside it. Every refusal reads
//   "{name} must be between {lo} and {hi} {unit} (got {v}): {hint}"
// with "at most {hi}" for a range without a lower end, "0 or between" where 0 is the law's own
// "none", and "{lo} and {hi} times {other} = {value}" for a ratio of two arguments given in the
// caller's units. Numbers follow the message number rule.
#pragma once

#include <limits>
#include <string>
#include <string_view>

namespace welv_common {

struct UnitRange {
  std::string_view name;  // the argument, as its caller writes it
  double lo = -std::numeric_limits<double>::infinity();  // inclusive; -inf: no lower bound
  double hi = 0.0;                                        // inclusive
  std::string_view unit;  // "MPa", "mm", "%" ...; empty for a pure number
  std::string_view hint;  // the likely slip, or empty
  bool zero_allowed = false;  // 0 is accepted as well: the law reads it as "not given"

  // Whether v lies within the range (or is 0 where that is allowed). NaN never does.
  [[nodiscard]] bool holds(double v) const {
    return (v >= lo && v <= hi) || (zero_allowed && v == 0.0);
  }
  // Whether v is a number outside the range: the test of functions whose guards are plain
  // comparisons, which let a NaN through to a NaN result.
  [[nodiscard]] bool excludes(double v) const {
    return (v < lo || v > hi) && !(zero_allowed && v == 0.0);
  }

  bool operator==(const UnitRange&) const = default;
};

// The refusal of v by the range.
[[nodiscard]] std::string out_of_range_text(const UnitRange& range, double v);

// A range on the ratio of an argument to another value in the same (caller's) units: v must lie
// within [lo, hi] times `reference`. `other` names the reference ("p0/ap", "fck").
struct RatioRange {
  std::string_view name;
  double lo = 0.0;
  double hi = 0.0;
  std::string_view other;
  std::string_view hint;

  [[nodiscard]] bool holds(double v, double reference) const {
    return v >= lo * reference && v <= hi * reference;
  }

  bool operator==(const RatioRange&) const = default;
};

// "{name} must be between {lo} and {hi} times {other} = {reference} (got {v}): {hint}"
[[nodiscard]] std::string out_of_ratio_text(const RatioRange& range, double v, double reference);

}  // namespace welv_common
