// Hereditary creep: the Kelvin-chain compliance kernel, the fit of a creep
// law that staged runs use, its grids, the non-negative least-squares solver
// the fit uses, and the generators of creep dates. Ages, durations and
// retardation times are in days.
#pragma once

#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace welv_model::hereditary {

struct HereditaryError {
  struct SpanBackward {
    double start = 0.0;
    double end = 0.0;
    bool operator==(const SpanBackward&) const = default;
  };
  struct NotPositive {
    std::string name;
    double value = 0.0;
    bool operator==(const NotPositive&) const = default;
  };
  // `grid`: "ages", "taus" or "durations".
  struct BadGrid {
    std::string grid;
    bool operator==(const BadGrid&) const = default;
  };
  struct FitDegenerated {
    bool operator==(const FitDegenerated&) const = default;
  };
  // A date generator bound that is NaN or infinite.
  struct NonFiniteBound {
    double start = 0.0;
    double end = 0.0;
    bool operator==(const NonFiniteBound&) const = default;
  };

  using Kind = std::variant<SpanBackward, NotPositive, BadGrid, FitDegenerated, NonFiniteBound>;
  Kind kind;

  bool operator==(const HereditaryError&) const = default;
};

std::string to_string(const HereditaryError& error);

// A creep kernel: phi(t, t0), the creep coefficient at age t of a load
// applied at age t0.
template <class K>
concept ComplianceKernel = requires(const K& k, double t, double t0) {
  { k.phi(t, t0) } -> std::convertible_to<double>;
};

// phi(t, t0) = sum_j a_j(t0) (1 - exp(-(t - t0)/tau_j)): a Dirichlet series
// whose coefficients are tabulated per loading age and interpolated linearly
// in the logarithm of the age between the tabulated ones.
struct KelvinChain {
  std::vector<double> taus;                 // retardation times
  std::vector<double> ages;                 // loading ages, strictly ascending, at least one
  std::vector<std::vector<double>> coeffs;  // one row per age, one coefficient per tau

  // The coefficients for loading age t0 (a new row at each call: callers that
  // sum many durations for one t0 take the row once).
  [[nodiscard]] std::vector<double> coeffs_at(double t0) const;
  // 0 when t0 >= t.
  [[nodiscard]] double phi(double t, double t0) const;
};

static_assert(ComplianceKernel<KelvinChain>);

// The grids of a Kelvin-chain fit.
struct KelvinFitOptions {
  std::vector<double> ages;       // loading ages of the fitted rows
  std::vector<double> taus;       // retardation times
  std::vector<double> durations;  // observation durations after loading

  // 12 ages from 1 to 3650 days, 15 retardation times 10^(k/2 - 2) from 0.01
  // to 1e5 days, 64 durations log-spaced from 0.01 to 30000 days.
  static KelvinFitOptions defaults();
};

// Non-negative least squares by active-set elimination: every unknown starts
// free, the normal equations of the free ones (with a small ridge) are solved,
// and while a solution component is negative the most negative unknown is
// removed for good. `rows` holds one row of n entries per observation.
// FitDegenerated for n = 0, an exactly zero pivot or no free unknown left.
std::expected<std::vector<double>, HereditaryError> nnls_active_set(
    const std::vector<std::vector<double>>& rows, const std::vector<double>& b, std::size_t n);

// A creep law: phi(t, t0) as its creep_coefficient (the concrete laws of
// model/creep.hpp).
template <class L>
concept CreepLaw = requires(const L& law, double t, double t0) {
  { law.creep_coefficient(t, t0) } -> std::convertible_to<double>;
};

// The Kelvin chain of the creep coefficient phi(t, t0), as the kelvin_chain
// kernel of a staged run takes it: on the default grids, one row per loading
// age, the non-negative coefficients whose series is closest in least squares
// to phi(age + d, age) over the durations d. FitDegenerated when no row can be
// fitted.
std::expected<KelvinChain, HereditaryError> fit_kelvin_chain(
    const std::function<double(double t, double t0)>& phi);

// The same for a law.
template <CreepLaw L>
std::expected<KelvinChain, HereditaryError> fit_kelvin_chain(const L& law) {
  return fit_kelvin_chain([&law](double t, double t0) { return law.creep_coefficient(t, t0); });
}

// Creep dates after start with increments growing geometrically from d0:
// d0 four times, then 2 d0 four times, 4 d0 ..., capped at 2^31 d0; the last
// date is end. At most 100001 dates.
std::expected<std::vector<double>, HereditaryError> aging_dates(double start, double end,
                                                                double d0);

// Construction-stage dates: equal steps of at most 8 days ending at end; a
// span of 4 days or less gives end alone. Bounds must be finite and the span
// needs at most 100001 dates.
std::expected<std::vector<double>, HereditaryError> construction_dates(double start, double end);

}  // namespace welv_model::hereditary
