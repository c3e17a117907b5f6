/*
 * Slides a load pattern along an influence line to find its largest and smallest effect, and
 * builds the fixed convoys as such patterns. The sweep measures the pattern's extent, derives
 * equal steps from it, and at each position adds axle ordinates and block areas. The sweep reads
 * its areas from a prefix, while il_integral_between walks the line segment by segment for one
 * interval.
 */
#include "analysis/traffic/fascicule61.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/influence/piecewise_linear.hpp"
#include "common/extremes.hpp"
#include "common/interrupt.hpp"

namespace welv_analysis::traffic {

Extremes pattern_extreme(const InfluenceLine& line, const ConvoyPattern& pattern,
                         std::size_t steps) {
  if (pattern.segments.empty()) return line.moving_load_extreme(pattern.axles, steps);
  const std::vector<double>& x = line.x;
  if (x.empty()) return {};
  // Starting from 0 makes the reference point part of the extent, even when the loads all lie
  // ahead of it. C1 spans 0 to 8.325 + 7.75 = 16.075.
  double emax = 0.0, emin = 0.0;
  for (const Axle& a : pattern.axles) {
    emax = welv_common::nan_max(emax, a.offset);
    emin = welv_common::nan_min(emin, a.offset);
  }
  for (const Segment& s : pattern.segments) {
    emax = welv_common::nan_max(emax, s.start + s.length);
    emin = welv_common::nan_min(emin, s.start);
  }
  // At least one step keeps the division below defined. For C1 on a line from 0 to 30 with 100
  // steps, r0 is -16.075 and d is 0.46075.
  const std::size_t n = std::max<std::size_t>(steps, 1);
  const double r0 = x.front() - emax;
  const double d = (x.back() - emin - r0) / static_cast<double>(n);
  // One prefix for all positions: each block then costs two binary searches.
  const IlPrefix prefix(line);
  // Infinite starts let a sweep with only negative sums report a negative maximum.
  Extremes out{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  for (std::size_t k = 0; k <= n; ++k) {
    // A stop leaves meaningless extremes, which its caller drops.
    if (k % welv_common::kPollEvery == 0 && welv_common::interrupt_requested()) break;
    const double r = static_cast<double>(k) * d + r0;
    double sum = 0.0;
    for (const Axle& a : pattern.axles) sum += a.load * line.il_at(a.offset + r);
    for (const Segment& s : pattern.segments) {
      // The negated test also skips a NaN length, and a zero length would divide by zero below.
      if (!(s.length > 0.0)) continue;
      const double a = s.start + r;
      const double b = a + s.length;
      // The prefix is constant outside the line: the parts of a block off the line add 0.
      if (a < b) sum += s.total / s.length * (prefix.prefix_at(b).signed_area -
                                              prefix.prefix_at(a).signed_area);
    }
    out.max = welv_common::nan_max(out.max, sum);
    out.min = welv_common::nan_min(out.min, sum);
  }
  return out;
}

double il_integral_between(const InfluenceLine& line, double a, double b) {
  const std::vector<double>& x = line.x;
  const std::vector<double>& v = line.values;
  if (a >= b || x.size() < 2) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    const double c = x[i - 1], e = x[i];
    // fmax / fmin drop a NaN bound.
    const double lo = std::fmax(c, a);
    const double hi = std::fmin(e, b);
    if (!(lo < hi)) continue;
    const double w = e - c;
    // Interpolating over so narrow a segment would divide by a width near zero, so its left value
    // stands for the whole.
    if (std::abs(w) < kSegmentEps) {
      sum += (hi - lo) * v[i - 1];
      continue;
    }
    // The trapezoid is exact on a straight segment: values 0 to 5 over 0 to 10, taken from 2 to 4,
    // give 2 * (1 + 2) / 2 = 3.
    auto value = [&](double t) { return v[i - 1] + (v[i] - v[i - 1]) * (t - c) / w; };
    sum += (hi - lo) * (value(lo) + value(hi)) / 2.0;
  }
  return sum;
}

ConvoyPattern cv_c1() { return {{{0.0, 6.0}, {2.75, 12.0}, {4.1, 12.0}}, {{8.325, 7.75, 64.0}}}; }

ConvoyPattern cv_c2() {
  return {{{0.0, 7.0}, {2.75, 12.75}, {4.1, 12.75}}, {{6.825, 7.75, 87.5}}};
}

ConvoyPattern cv_d3f1() { return {{}, {{0.0, 17.05, 250.0}}}; }

// The second number pair is measured from the reference point: the gap between the blocks is 24 -
// 9.3 = 14.7 m.
ConvoyPattern cv_d3f2() { return {{}, {{0.0, 9.3, 125.0}, {24.0, 9.3, 125.0}}}; }

ConvoyPattern cv_e2f1() { return {{}, {{0.0, 31.0, 350.0}}}; }

ConvoyPattern cv_e3f1() { return {{}, {{0.0, 26.35, 400.0}}}; }

ConvoyPattern cv_e3f2() { return {{}, {{0.0, 12.4, 188.0}, {24.0, 12.4, 188.0}}}; }

ConvoyPattern bc_convoy(double front_axle_distance) {
  // nan_max drops a NaN distance.
  const double d = welv_common::nan_max(front_axle_distance, 10.5);
  // The second truck repeats the first, shifted by d: 12 puts its axles at 12, 16.5 and 18.
  return {{{0.0, 6.0}, {4.5, 12.0}, {6.0, 12.0}, {d, 6.0}, {d + 4.5, 12.0}, {d + 6.0, 12.0}},
          {}};
}

}  // namespace welv_analysis::traffic
