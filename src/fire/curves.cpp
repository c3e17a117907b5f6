/*
 * Evaluates fire exposure curves and builds the two kinds that carry user numbers. The table and
 * constant factories check their input and return either a curve or a CurveError, which to_string
 * turns into text. Reads dispatch on the curve's variant and report no error, so the interpolation
 * relies on the knot order that the table factory has checked.
 */
#include "fire/curves.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "common/overloaded.hpp"
#include "common/unit_range.hpp"

namespace welv_fire {

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const CurveError& e) {
  using welv_common::Num;
  return std::visit(
      welv_common::Overloaded{
          [](const CurveError::EmptyTable&) {
            return std::string("a user exposure table needs at least one knot");
          },
          [](const CurveError::NonFiniteKnot& v) {
            return fmt::format("exposure table knot {} is non-finite", v.index);
          },
          [](const CurveError::NotIncreasing& v) {
            return fmt::format("exposure table time at knot {} is not strictly increasing",
                               v.index);
          },
          [](const CurveError::BadConvection& v) {
            return fmt::format("convection coefficient {} must be finite and >= 0", Num{v.value});
          },
          [](const CurveError::BadConstant& v) {
            return fmt::format("constant temperature {} must be finite and above absolute zero",
                               Num{v.value});
          },
          [](const CurveError::KnotTimeOutOfRange& v) {
            const std::string name = fmt::format("exposure table time at knot {}", v.index);
            return welv_common::out_of_range_text(exposure_time_range(name), v.time);
          },
      },
      e.kind);
}

namespace {

// The two exponential weights sum to 1, so the rise is zero at t = 0 and the gas starts at 20 °C.
// As t grows the result tends to 20 + top, which is 1100 °C for a top of 1080.
double hydrocarbon_rise(double top, double t) {
  return 20.0 + top * (1.0 - 0.325 * std::exp(-0.167 * t) - 0.675 * std::exp(-2.5 * t));
}

// Needs at least one knot, strictly increasing times and a t that is not NaN. With a single knot
// one of the two end tests always returns, so k[1] is not read.
double table_value(const ExposureCurve::Table& tab, double t) {
  const auto& k = tab.knots;
  if (t <= k.front().first) return k.front().second;
  if (t >= k.back().first) return k.back().second;
  // The first knot at or past t, by a search that stays inside the table whatever its knots.
  std::size_t i = 1;
  while (i + 1 < k.size() && t > k[i].first) ++i;
  const auto [t0, v0] = k[i - 1];
  const auto [t1, v1] = k[i];
  // Knots (0, 20) and (10, 520) read at t = 4 give 20 + 4 * 500 / 10 = 220. Strictly increasing
  // times keep the divisor above zero.
  return v0 + (t - t0) * (v1 - v0) / (t1 - t0);
}

}  // namespace

double ExposureCurve::gas_temperature_c(double t) const {
  // NaN is tested first because std::max(t, 0.0) would return it unchanged, its comparison with 0
  // being false.
  t = std::isnan(t) ? 0.0 : std::max(t, 0.0);
  return std::visit(
      welv_common::Overloaded{
          [&](const Standard&) { return 20.0 + 345.0 * std::log10(8.0 * t + 1.0); },
          [&](const External&) {
            return 20.0 +
                   660.0 * (1.0 - 0.687 * std::exp(-0.32 * t) - 0.313 * std::exp(-3.8 * t));
          },
          [&](const Hydrocarbon&) { return hydrocarbon_rise(1080.0, t); },
          [&](const ModifiedHydrocarbon&) { return hydrocarbon_rise(1280.0, t); },
          [&](const Constant& c) { return c.temperature; },
          [&](const Table& tab) { return table_value(tab, t); },
      },
      kind);
}

double ExposureCurve::alpha_conv() const {
  // The generic arm takes each kind without an arm of its own, so a kind added to the variant gets
  // 25 silently unless it is listed here.
  return std::visit(welv_common::Overloaded{
                        [](const Hydrocarbon&) { return 50.0; },
                        [](const ModifiedHydrocarbon&) { return 50.0; },
                        [](const Table& tab) { return tab.alpha_c; },
                        [](const auto&) { return 25.0; },
                    },
                    kind);
}

std::expected<ExposureCurve, CurveError> ExposureCurve::table(
    std::vector<std::pair<double, double>> knots, double alpha_c) {
  auto fail = [](auto k) { return std::unexpected(CurveError{k}); };
  if (knots.empty()) return fail(CurveError::EmptyTable{});
  if (!std::isfinite(alpha_c) || alpha_c < 0.0) return fail(CurveError::BadConvection{alpha_c});
  for (std::size_t i = 0; i < knots.size(); ++i) {
    const auto [t, v] = knots[i];
    // The range test must precede the order test: a NaN time compares false with the previous
    // knot's and would pass there as increasing.
    if (!exposure_time_range("").holds(t)) return fail(CurveError::KnotTimeOutOfRange{i, t});
    if (!std::isfinite(v) || v <= -273.0) return fail(CurveError::NonFiniteKnot{i});
    if (i > 0 && t <= knots[i - 1].first) return fail(CurveError::NotIncreasing{i});
  }
  return ExposureCurve{Table{std::move(knots), alpha_c}};
}

std::expected<ExposureCurve, CurveError> ExposureCurve::constant(double temperature) {
  if (!std::isfinite(temperature) || temperature <= -273.0) {
    return std::unexpected(CurveError{CurveError::BadConstant{temperature}});
  }
  return ExposureCurve{Constant{temperature}};
}

}  // namespace welv_fire
