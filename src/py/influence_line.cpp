// InfluenceLine: the load positions and ordinates of one influence line, and the placements of
// uniform loads, point loads, axle groups and moving-load patterns on it for their extremes.
// Every method is a thin binding over the engine's operations on the line the object owns.
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/traffic/fascicule61.hpp"
#include "common/extremes.hpp"
#include "common/number_text.hpp"
#include "py/binding.hpp"
#include "py/influence.hpp"

namespace welv {

namespace {

using namespace welv::bind;
using welv_analysis::Axle;
using welv_analysis::InfluenceLine;
using Pair = std::pair<double, double>;
using AxleArg = std::tuple<double, double>;             // (offset, load)
using SegmentArg = std::tuple<double, double, double>;  // (start, length, total)

// Each number goes through finite before the engine sees the pattern. The braces evaluate left to
// right, so with both a bad axle and a bad segment, the axle is the one reported.
welv_analysis::traffic::ConvoyPattern to_pattern(const std::vector<AxleArg>& axles,
                                                 const std::vector<SegmentArg>& segments) {
  return {finite_axles("axles", axles), finite_segments("segments", segments)};
}

// Fixes the order of the returned tuples: the maximum is first, the minimum second.
Pair pair_of(welv_analysis::Extremes e) { return {e.max, e.min}; }

// The lambda's deduced return type drops the reference, so the caller is given a copy of the
// positions and cannot move the line's points through it.
constexpr auto x = property<PyInfluenceLine>(
    "x", Access::Shared, "Sampled load positions (x-coordinates).",
    [](const PyInfluenceLine& l) { return l.line.x; });

// Also a copy. Entry i is the ordinate at entry i of `x`.
constexpr auto values = property<PyInfluenceLine>(
    "values", Access::Shared, "Influence ordinates (effect per unit load at each position).",
    [](const PyInfluenceLine& l) { return l.line.values; });

constexpr auto il_at = method<PyInfluenceLine>(
    "il_at", Access::Shared,
    "Interpolated ordinate at position `xq` (0 outside the sampled positions; at a repeated\n"
    "position, the ordinate listed first).",
    [](const PyInfluenceLine& l, double xq) { return l.line.il_at(xq); }, arg<double>("xq"));

constexpr auto udl_extreme = method<PyInfluenceLine>(
    "udl_extreme", Access::Shared,
    "Extreme effect of a uniform load `q` on the adverse zones, those of the effect's sign:\n"
    "`(q·P, q·N)`, with P and N the\n"
    "positive and negative areas of the line. The pair is not reordered for a negative `q`.",
    [](const PyInfluenceLine& l, double q) {
      // The two areas are kept apart because a uniform load may cover just the zones that worsen
      // the effect. With areas 6 and -2, q = 10 gives (60, -20) and q = -10 gives (-60, 20), where
      // the first value is the smaller one.
      const welv_analysis::SignedAreas a = l.line.signed_integrals();
      return Pair{q * a.positive, q * a.negative};
    },
    arg<double>("q"));

constexpr auto udl_outside = method<PyInfluenceLine>(
    "udl_outside", Access::Shared,
    "Extreme effect of a UDL `q` on the sign-matched IL zones **outside** the interval\n"
    "`[lo, hi]`: `(q·P_out, q·N_out)`. `lo` and `hi` are neither checked nor reordered.",
    [](const PyInfluenceLine& l, double q, double lo, double hi) {
      // The areas leave out whatever lies between `lo` and `hi`, for a stretch of deck that the
      // uniform load must not cover. The pair keeps the same order as in udl_extreme.
      const welv_analysis::SignedAreas a = l.line.signed_integrals_excluding(lo, hi);
      return Pair{q * a.positive, q * a.negative};
    },
    arg<double>("q"), arg<double>("lo"), arg<double>("hi"));

constexpr auto point_load_extreme = method<PyInfluenceLine>(
    "point_load_extreme", Access::Shared,
    "Extreme effect `(max, min)` of a single moving point load `p`: the largest and smallest\n"
    "ordinates times `p`, the larger first whatever the sign of `p`.",
    [](const PyInfluenceLine& l, double p) { return point_load_pair(l.line, p); },
    arg<double>("p"));

constexpr auto moving_load_extreme = method<PyInfluenceLine>(
    "moving_load_extreme", Access::Shared,
    "Extreme effect `(max, min)` of a moving convoy `[(offset, load), …]` slid in `steps`\n"
    "increments, entering and leaving the line completely (`steps=0` counts as 1).",
    [](const PyInfluenceLine& l, const std::vector<AxleArg>& axles, std::uint64_t steps) {
      // Bounded in a statement of its own, ahead of the call: the order in which call arguments
      // are evaluated is not fixed, and this way an excessive step count is reported before any
      // axle is converted.
      const std::uint64_t s = bounded_steps("steps", steps);
      return pair_of(l.line.moving_load_extreme(finite_axles("axles", axles), s));
    },
    arg<std::vector<AxleArg>>("axles"), arg<std::uint64_t>("steps", 1000));

constexpr auto pattern_extreme = method<PyInfluenceLine>(
    "pattern_extreme", Access::Shared,
    "Extreme effect `(max, min)` of a moving Fascicule-61 pattern: point `axles`\n"
    "`[(offset, load), …]` plus uniformly loaded `segments` `[(start, length, total), …]` (the\n"
    "patterns of `mc120`, `convoi_d` or `convoi_type`, for instance), slid in `steps` increments;\n"
    "each segment integrates the line exactly over its extent. Multiply by the family's δ and\n"
    "transverse coefficient as required.",
    [](const PyInfluenceLine& l, const std::vector<AxleArg>& axles,
       const std::vector<SegmentArg>& segments, std::uint64_t steps) {
      // The step count is settled first, so an oversized sweep is refused before the axle and
      // segment lists are copied.
      const std::uint64_t s = bounded_steps("steps", steps);
      return pair_of(
          welv_analysis::traffic::pattern_extreme(l.line, to_pattern(axles, segments), s));
    },
    arg<std::vector<AxleArg>>("axles"), arg<std::vector<SegmentArg>>("segments"),
    arg<std::uint64_t>("steps", 1000));

// Unlike the extreme methods, this one places the pattern once and adds up the effect itself.
// to_pattern is called for its checks alone: its result is dropped, and the loops read the Python
// tuples directly.
constexpr auto pattern_effect_at = method<PyInfluenceLine>(
    "pattern_effect_at", Access::Shared,
    "Effect of a Fascicule-61 pattern placed with its reference at `r`: the axles by their\n"
    "ordinates, the uniform segments integrated exactly over the piecewise-linear line.",
    [](const PyInfluenceLine& l, const std::vector<AxleArg>& axles,
       const std::vector<SegmentArg>& segments, double r) {
      (void)to_pattern(axles, segments);
      // The reference is checked too, as it enters each position below.
      finite("r", r);
      double sum = 0.0;
      // An axle standing off the line meets an ordinate of 0 and adds nothing, so a pattern may be
      // partly on the deck. With r = 10, an axle at offset 2 reads the ordinate at 12.
      for (const auto& [offset, load] : axles) sum += load * l.line.il_at(r + offset);
      for (const auto& [start, length, total] : segments) {
        // finite_segments lets zero and negative lengths through, so they are skipped here. This
        // keeps the division below from dividing by zero.
        if (!(length > 0.0)) continue;
        // A segment carries its total load, so total / length is its intensity per unit length. A
        // total of 120 over a length of 6 is 20, multiplied by the area of the line under the
        // segment.
        sum += total / length *
               welv_analysis::traffic::il_integral_between(l.line, r + start,
                                                           r + start + length);
      }
      // One signed value, not a pair, since there is a single position.
      return sum;
    },
    arg<std::vector<AxleArg>>("axles"), arg<std::vector<SegmentArg>>("segments"),
    arg<double>("r"));

}  // namespace

// The one limit on sweep length, shared by the line, surface and traffic methods. It returns the
// value unchanged, zero included; treating zero as one step is left to the sweep.
std::uint64_t bounded_steps(std::string_view name, std::uint64_t steps) {
  // A count equal to kMaxSteps is still accepted.
  if (steps > kMaxSteps) {
    raise_value_error(fmt::format("{} must be <= {} (got {})", name, kMaxSteps, steps));
  }
  return steps;
}

// Keeps the order and number of axles. `name` is the Python argument's name, so a message points
// at the entry the caller wrote, such as "axles[2] load" for the third axle.
std::vector<Axle> finite_axles(std::string_view name, const std::vector<AxleArg>& axles) {
  std::vector<Axle> out;
  out.reserve(axles.size());
  for (std::size_t i = 0; i < axles.size(); ++i) {
    const auto& [offset, load] = axles[i];
    // The label is formatted for each axle even when the value is good, so a long list pays for
    // the text as well as for the check.
    finite(fmt::format("{}[{}] offset", name, i), offset);
    finite(fmt::format("{}[{}] load", name, i), load);
    out.push_back({offset, load});
  }
  return out;
}

// Checks that the numbers are finite and nothing more: a zero or negative length passes and has to
// be handled where the segment is used, as pattern_effect_at does.
std::vector<welv_analysis::traffic::Segment> finite_segments(
    std::string_view name, const std::vector<SegmentArg>& segments) {
  std::vector<welv_analysis::traffic::Segment> out;
  out.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& [start, length, total] = segments[i];
    finite(fmt::format("{}[{}] start", name, i), start);
    finite(fmt::format("{}[{}] length", name, i), length);
    finite(fmt::format("{}[{}] total", name, i), total);
    out.push_back({start, length, total});
  }
  return out;
}

// Serves point_load_extreme here and the single-axle LM2 methods. The minimum is the smallest
// ordinate times `p` and is not cut off at zero: ordinates from 1 to 3 with p = 10 give (30, 10).
std::pair<double, double> point_load_pair(const InfluenceLine& line, double p) {
  const std::vector<double>& v = line.values;
  // Without this return the infinities below would remain and reach the caller.
  if (v.empty()) return Pair{0.0, 0.0};
  // The line is linear between its ordinates: its extremes are sampled ones.
  double vmax = -std::numeric_limits<double>::infinity();
  // The opposite infinities let the first finite ordinate replace both bounds, whatever its sign.
  double vmin = std::numeric_limits<double>::infinity();
  for (const double o : v) {
    vmax = welv_common::nan_max(vmax, o);
    vmin = welv_common::nan_min(vmin, o);
  }
  // A negative load turns the order round, so the products are swapped to keep the larger first:
  // with ordinates between -1 and 3, p = -2 gives (2, -6). A NaN load makes both products NaN.
  if (p < 0.0 || std::isnan(p)) return Pair{p * vmin, p * vmax};
  return Pair{p * vmax, p * vmin};
}

}  // namespace welv

namespace welv::bind {

// Builds the Python type on the first call and returns the same pointer afterwards.
template <>
PyTypeObject* type_object<welv::PyInfluenceLine>() {
  // The type keeps pointers into the table.
  static std::vector<PyMethodDef> methods = [] {
    // The vector must not grow once the type exists, because a reallocation would leave the type
    // with a dangling table. That is why it is filled completely inside this initializer.
    std::vector<PyMethodDef> m{
        method_def<welv::il_at>(),
        method_def<welv::udl_extreme>(),
        method_def<welv::udl_outside>(),
        method_def<welv::point_load_extreme>(),
        method_def<welv::moving_load_extreme>(),
        method_def<welv::pattern_extreme>(),
        method_def<welv::pattern_effect_at>(),
    };
    // The traffic methods are defined in their own source but belong to the same Python class, so
    // their entries are copied into this table.
    for (const PyMethodDef& d : welv::influence_line_traffic_methods()) m.push_back(d);
    // CPython reads the table up to this null entry, so it must stay last; a method pushed after
    // it would not be seen.
    m.push_back({nullptr, nullptr, 0, nullptr});
    return m;
  }();
  // The empty last entry ends the attribute table in the same way.
  static PyGetSetDef getset[] = {getter_def<welv::x>(), getter_def<welv::values>(), {}};
  static PyTypeObject* type = nullptr;
  // The pointer is set once, so later calls skip make_class.
  if (type == nullptr) {
    type = make_class<welv::PyInfluenceLine>(
        "A sampled influence line (`welv.InfluenceLine`)\n"
        "with moving-load / EN1991-2 traffic helpers: the load positions `x` along the deck and\n"
        "the effect of a unit load at each. The extreme methods return `(max, min)`.\n"
        "\n"
        "An ordinate is the effect of a unit force along the positive global direction `load_comp`\n"
        "of `Model.influence_line`: upward for the default dz. The helpers multiply the ordinates\n"
        "by the loads as given, so a downward traffic load, given as a positive number, is taken\n"
        "as an upward one. No method turns a line over; the effect of the downward loads is the\n"
        "opposite of what a helper returns: from its `(max, min)`, the downward loads give at most\n"
        "`-min` and at least `-max` (from `udl_extreme(q)`'s `(q*P, q*N)`, `-q*N` and `-q*P`). The\n"
        "helpers that take the loads (`point_load_extreme`, `moving_load_extreme`,\n"
        "`pattern_extreme`, `pattern_effect_at`) give the same when the loads are given negative.",
        nullptr, methods.data(), getset);
  }
  return type;
}

}  // namespace welv::bind
