#include "analysis/traffic/railway.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/extremes.hpp"
#include "common/interrupt.hpp"

namespace welv_analysis::traffic {

using welv_common::nan_max;
using welv_common::nan_min;

namespace {

// The digitised HSLM-B chart: span abscissa L (m), number of point forces n and their spacing d,
// in ascending L.
struct HslmBRow {
  double span;
  std::uint64_t n;
  double d;
};

constexpr std::array<HslmBRow, 26> kHslmB{{
    {1.0, 10, 3.5},   {1.3, 10, 3.5},   {1.6, 10, 3.0},   {2.05, 10, 3.0},  {2.5, 10, 3.0},
    {2.65, 10, 3.0},  {2.8, 15, 3.0},   {3.0, 15, 3.0},   {3.2, 15, 3.0},   {3.35, 20, 3.0},
    {3.5, 20, 3.0},   {3.65, 15, 3.25}, {3.8, 20, 3.25},  {4.0, 20, 3.25},  {4.2, 20, 3.25},
    {4.35, 15, 3.5},  {4.5, 15, 3.5},   {4.65, 20, 2.5},  {4.8, 20, 2.5},   {5.15, 10, 2.5},
    {5.5, 10, 2.5},   {5.65, 15, 2.5},  {5.8, 15, 3.5},   {6.15, 10, 3.5},  {6.5, 10, 3.5},
    {6.75, 10, 3.5},
}};

std::unexpected<RailwayError> not_classified(double alpha) {
  return std::unexpected(RailwayError{RailwayError::AlphaNotClassified{alpha}});
}

std::unexpected<RailwayError> not_positive(std::string_view name, double length) {
  return std::unexpected(RailwayError{RailwayError::NonPositiveLength{name, length}});
}

bool positive_length(double l) { return std::isfinite(l) && l > 0.0; }

// The determinant length of the dynamic factors, in metres: no railway span is longer than
// 1000 m, while a length in mm (20000 for 20 m) would clamp the factor to 1 without a word.
constexpr welv_common::UnitRange kDeterminantLength{.name = "l_phi",
                                                    .lo = 0.0,
                                                    .hi = 1000.0,
                                                    .unit = "m",
                                                    .hint = "the determinant length is in metres",
                                                    .lo_excluded = true};

// a / (sqrt(L) - 0.2) + b, the lower bound applied before the upper one. Below L = 0.04 the
// denominator is negative and the formula falls under 1, so the factor is 1; just above it the
// formula is huge and the factor is the upper bound.
std::expected<double, RailwayError> phi(double l_phi, double a, double b, double upper) {
  if (!kDeterminantLength.holds(l_phi)) {
    return std::unexpected(RailwayError{RailwayError::OutOfRange{kDeterminantLength, l_phi}});
  }
  const double raw = a / (std::sqrt(l_phi) - 0.2) + b;
  return nan_min(nan_max(raw, 1.0), upper);
}

}  // namespace

bool is_classification_factor(double alpha) {
  return std::ranges::find(kLm71Alphas, alpha) != kLm71Alphas.end();
}

std::expected<Extremes, RailwayError> lm71_extreme(const InfluenceLine& line, std::size_t steps,
                                                   double alpha) {
  if (!is_classification_factor(alpha)) return not_classified(alpha);
  const std::vector<double>& x = line.x;
  if (x.empty()) return Extremes{};
  const IlPrefix prefix(line);
  const double q_axle = 250.0 * alpha;
  const double q_line = 80.0 * alpha;
  // The distributed load alone on every zone of its sign.
  Extremes out{q_line * prefix.positive.back(), q_line * prefix.negative.back()};
  const std::size_t n = std::max<std::size_t>(steps, 1);
  const double r0 = x.front() - 4.8;
  const double d = (x.back() - r0) / static_cast<double>(n);
  for (std::size_t k = 0; k <= n; ++k) {
    // A stop leaves meaningless extremes, which its caller drops.
    if (k % welv_common::kPollEvery == 0 && welv_common::interrupt_requested()) break;
    // r is the first axle; the group occupies [r, r + 4.8].
    const double r = static_cast<double>(k) * d + r0;
    const std::array<double, 4> axles{q_axle * line.il_at(r), q_axle * line.il_at(r + 1.6),
                                      q_axle * line.il_at(r + 3.2), q_axle * line.il_at(r + 4.8)};
    const SignedAreas outside = prefix.signed_integrals_excluding(r - 0.8, (r + 4.8) + 0.8);
    // An axle that relieves the effect is taken off the track.
    double adverse = 0.0, relieving = 0.0;
    for (const double a : axles) {
      if (a > 0.0) {
        adverse += a;
      } else {
        relieving += a;
      }
    }
    out.max = nan_max(out.max, q_line * outside.positive + adverse);
    out.min = nan_min(out.min, q_line * outside.negative + relieving);
  }
  return out;
}

std::expected<ConvoyPattern, RailwayError> lm71_pattern(double alpha, double tail) {
  if (!is_classification_factor(alpha)) return not_classified(alpha);
  if (!positive_length(tail)) return not_positive("tail_length", tail);
  const double q = 250.0 * alpha;
  const double block = 80.0 * alpha * tail;
  if (!std::isfinite(block)) {
    return std::unexpected(RailwayError{RailwayError::TailLoadOverflow{tail}});
  }
  return ConvoyPattern{{{0.0, q}, {1.6, q}, {3.2, q}, {4.8, q}},
                       {{-0.8 - tail, tail, block}, {5.6, tail, block}}};
}

std::expected<ConvoyPattern, RailwayError> sw0(double alpha) {
  if (!is_classification_factor(alpha)) return not_classified(alpha);
  const double block = alpha * 133.0 * 15.0;
  return ConvoyPattern{{}, {{0.0, 15.0, block}, {20.3, 15.0, block}}};
}

ConvoyPattern sw2() { return ConvoyPattern{{}, {{0.0, 25.0, 3750.0}, {32.0, 25.0, 3750.0}}}; }

std::expected<ConvoyPattern, RailwayError> unloaded_train(double length) {
  if (!positive_length(length)) return not_positive("length", length);
  return ConvoyPattern{{}, {{0.0, length, 10.0 * length}}};
}

ConvoyPattern hslm_a(std::uint8_t row) {
  if (row >= kHslmA.size()) return {};
  const HslmATrain& t = kHslmA[row];
  ConvoyPattern out;
  out.axles.reserve(2 * t.m + 10);
  auto add = [&](double offset) { out.axles.push_back({offset, t.p}); };
  // The leading power car.
  for (const double o : {0.0, 3.0, 14.0, 17.0}) add(o);
  // M + 1 bogies, one at each coach joint.
  for (std::uint64_t j = 0; j <= t.m; ++j) {
    const double first = static_cast<double>(j) * t.coach + 20.525;
    add(first);
    add(first + t.d);
  }
  // The trailing power car.
  const double c = t.d + (static_cast<double>(t.m) * t.coach + 20.525) + 3.525;
  for (const double o : {0.0, 3.0, 14.0, 17.0}) add(c + o);
  return out;
}

std::expected<HslmB, RailwayError> hslm_b_nd(double span) {
  if (!(span >= 1.0 && span < 7.0)) {
    return std::unexpected(RailwayError{RailwayError::HslmBSpanOutOfRange{span}});
  }
  // Rows in ascending span and a strict comparison: a tie keeps the shorter chart span.
  const HslmBRow* best = &kHslmB.front();
  for (const HslmBRow& row : kHslmB) {
    if (std::abs(span - row.span) < std::abs(span - best->span)) best = &row;
  }
  return HslmB{best->n, best->d};
}

std::expected<ConvoyPattern, RailwayError> hslm_b(double span) {
  const auto b = hslm_b_nd(span);
  if (!b) return std::unexpected(b.error());
  ConvoyPattern out;
  out.axles.reserve(b->n);
  for (std::uint64_t j = 0; j < b->n; ++j) {
    out.axles.push_back({static_cast<double>(j) * b->d, 170.0});
  }
  return out;
}

std::expected<double, RailwayError> phi2(double l_phi) { return phi(l_phi, 1.44, 0.82, 1.67); }

std::expected<double, RailwayError> phi3(double l_phi) { return phi(l_phi, 2.16, 0.73, 2.0); }

std::expected<double, RailwayError> dynamic_factor(TrackMaintenance maintenance, double l_phi) {
  return maintenance == TrackMaintenance::Careful ? phi2(l_phi) : phi3(l_phi);
}

}  // namespace welv_analysis::traffic
