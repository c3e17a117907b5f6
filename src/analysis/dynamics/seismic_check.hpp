// Seismic checks of a time-history response: the single-column ductility check (mu <= mu_a)
// and the residual-displacement check (|delta_R| <= delta_Ra). The demand comes from the
// caller's response series; the capacities are required arguments, and the capacity rows of
// the calculation note cite a fixed note saying so.
//
// Checks run in a fixed order and stop at the first failure, which is a `SeismicCheckError`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/static/output.hpp"

namespace welv_analysis::dynamics {

// Cited by every capacity row: where the capacities come from and where the demand comes from.
inline constexpr std::string_view JRA_NOTE =
    "NOTE: JRA Part V capacity (ductility mu_a = delta_ls2/(alpha*delta_y); residual allowable "
    "delta_Ra) - not built in; supplied by the user, with no default. Demand is computed from "
    "the time-history response.";

struct SeismicCheckError {
  struct EmptyHistory {
    std::string quantity;
    bool operator==(const EmptyHistory&) const = default;
  };
  struct NonPositiveYield {
    std::string quantity;
    double value = 0.0;
    bool operator==(const NonPositiveYield&) const = default;
  };
  // A capacity ("mu_a", "delta_Ra") or the settling tolerance ("tol") out of its range.
  struct BadCapacity {
    std::string name;
    double value = 0.0;
    bool operator==(const BadCapacity&) const = default;
  };
  struct NonFiniteSample {
    std::string quantity;
    std::size_t step = 0;
    bool operator==(const NonFiniteSample&) const = default;
  };
  // The final speed is more than `tol` of the peak speed: the history ends mid-oscillation.
  struct NotSettled {
    double ratio = 0.0;
    double tol = 0.0;
    bool operator==(const NotSettled&) const = default;
  };
  struct LengthMismatch {
    std::size_t disp = 0;
    std::size_t vel = 0;
    bool operator==(const LengthMismatch&) const = default;
  };

  // Alternatives in their fixed order: the index is the variant's number.
  using Kind = std::variant<EmptyHistory, NonPositiveYield, BadCapacity, NonFiniteSample,
                            NotSettled, LengthMismatch>;
  Kind kind;

  bool operator==(const SeismicCheckError&) const = default;
};

// The one-line text, beginning "seismic check: ".
std::string to_string(const SeismicCheckError& e);

// What a ductility series holds; it only names the series in error texts.
enum class Quantity : std::uint8_t { Displacement, Curvature };

// "displacement" or "curvature".
std::string_view quantity_name(Quantity q);

// A completed ductility check.
struct DuctilityCheck {
  double mu = 0.0;           // peak / yield datum
  double peak_abs = 0.0;     // peak absolute response
  std::size_t peak_step = 0; // first step of the peak
  double mu_capacity = 0.0;  // the caller's mu_a
  double margin = 0.0;       // 1 - mu/mu_a
  Verdict verdict = Verdict::Pass;  // pass when mu <= mu_a
};

// A completed residual-displacement check.
struct ResidualCheck {
  double residual = 0.0;   // signed final offset
  double allowable = 0.0;  // the caller's delta_Ra
  double margin = 0.0;     // 1 - |residual|/allowable
  Verdict verdict = Verdict::Pass;  // pass when |residual| <= allowable
};

// The demand of a series: mu, the peak absolute value and its first step.
struct DuctilityDemand {
  double mu = 0.0;
  double peak_abs = 0.0;
  std::size_t peak_step = 0;
};

// Yield datum finite and > 0, then a non-empty history, then the peak scan (the first
// non-finite sample fails; of equal peaks the earlier wins).
std::expected<DuctilityDemand, SeismicCheckError> ductility_demand(
    std::span<const double> history, double yield_value, Quantity quantity);

// The capacity finite and > 0 first, then as `ductility_demand`.
std::expected<DuctilityCheck, SeismicCheckError> ductility_check(std::span<const double> history,
                                                                 double yield_value,
                                                                 double mu_capacity,
                                                                 Quantity quantity);

// The final sample of a non-empty history, which must be finite (earlier samples are not read).
std::expected<double, SeismicCheckError> residual_displacement(std::span<const double> history);

// delta_ra finite and > 0, then as `residual_displacement`.
std::expected<ResidualCheck, SeismicCheckError> residual_displacement_check(
    std::span<const double> history, double delta_ra);

// The final displacement once the motion has died out: |v_last| / max |v| <= tol (a history
// that never moves is settled). Checks: non-empty disp, equal lengths, tol finite and >= 0,
// finite velocities, a finite final displacement, then the settling test.
std::expected<double, SeismicCheckError> residual_displacement_settled(
    std::span<const double> disp, std::span<const double> vel, double tol);

// The demand row and the capacity row (citing JRA_NOTE) of a ductility check.
std::vector<ReportRow> ductility_check_rows(const DuctilityCheck& check,
                                                    std::string_view entity);

// The residual row and the allowable row (citing JRA_NOTE) of a residual check.
std::vector<ReportRow> residual_check_rows(const ResidualCheck& check,
                                                   std::string_view entity,
                                                   std::string_view unit);

}  // namespace welv_analysis::dynamics
