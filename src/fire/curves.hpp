// Fire exposure curves: the gas temperature (°C) around a heated member as a function of the
// time since ignition (minutes), and the convection coefficient (W/(m²·K)) of that boundary.
#pragma once

#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/unit_range.hpp"

namespace welv_fire {

// The longest time since ignition a curve is read at (minutes): a day, past any fire a structure
// is designed for, while an hour given in seconds (3600) lies beyond it.
inline constexpr double kMaxExposureMinutes = 1440.0;

// The range of a time since ignition named `name`: from ignition to a day.
[[nodiscard]] inline welv_common::UnitRange exposure_time_range(std::string_view name) {
  return {name, 0.0, kMaxExposureMinutes, "min", "times are in minutes"};
}

// The range of a time a curve is read at, named `name`: any time before ignition, where the gas
// is as it was at ignition (a thermal solver steps from before the fire), up to a day.
[[nodiscard]] inline welv_common::UnitRange exposure_read_range(std::string_view name) {
  return {name, -std::numeric_limits<double>::infinity(), kMaxExposureMinutes, "min",
          "times are in minutes"};
}

struct CurveError {
  struct EmptyTable {};
  struct NonFiniteKnot {
    std::size_t index;
  };
  struct NotIncreasing {
    std::size_t index;
  };
  struct BadConvection {
    double value;
  };
  struct BadConstant {
    double value;
  };
  // A knot time outside exposure_time_range: NaN, before ignition, or beyond a day (almost
  // always seconds given for minutes).
  struct KnotTimeOutOfRange {
    std::size_t index;
    double time;
  };
  std::variant<EmptyTable, NonFiniteKnot, NotIncreasing, BadConvection, BadConstant,
               KnotTimeOutOfRange>
      kind;
};

[[nodiscard]] std::string to_string(const CurveError& e);

struct ExposureCurve {
  struct Standard {};             // ISO 834: 20 + 345 log10(8t + 1)
  struct External {};             // 20 + 660 (1 − 0.687 e^(−0.32t) − 0.313 e^(−3.8t))
  struct Hydrocarbon {};          // 20 + 1080 (1 − 0.325 e^(−0.167t) − 0.675 e^(−2.5t))
  struct ModifiedHydrocarbon {};  // the same rise to 1300 °C
  struct Constant {
    double temperature;
  };
  // Linear between knots (time, temperature), held beyond the end knots.
  struct Table {
    std::vector<std::pair<double, double>> knots;
    double alpha_c;
  };
  std::variant<Standard, External, Hydrocarbon, ModifiedHydrocarbon, Constant, Table> kind;

  // The gas temperature at t minutes; a negative or NaN time counts as 0, so that before
  // ignition the gas is as at ignition (20 °C for the formula curves, the first knot's
  // temperature for a table). Never fails: a caller that takes a time from a user judges it by
  // exposure_read_range.
  [[nodiscard]] double gas_temperature_c(double t) const;
  // 25 for the standard, external and constant curves, 50 for the hydrocarbon ones, the
  // table's own coefficient.
  [[nodiscard]] double alpha_conv() const;

  // A user table. Checks in order: at least one knot, alpha_c finite and >= 0, then every knot:
  // its time within exposure_time_range, its temperature finite and above −273 °C, its time
  // after the previous knot's.
  [[nodiscard]] static std::expected<ExposureCurve, CurveError> table(
      std::vector<std::pair<double, double>> knots, double alpha_c);
  // A constant temperature, finite and above −273 °C.
  [[nodiscard]] static std::expected<ExposureCurve, CurveError> constant(double temperature);
};

}  // namespace welv_fire
