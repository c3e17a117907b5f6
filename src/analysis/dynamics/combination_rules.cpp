#include "analysis/dynamics/combination_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "analysis/dynamics/spectrum.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"

namespace welv_analysis::dynamics {

namespace {

using welv_common::Num;

// Frequencies and damping ratios are finite and >= 0: a negative one has no meaning and would
// combine into NaN or be read as its absolute value.
std::optional<CombinationRuleError> check_non_negative(const char* function, const char* name,
                                                       const std::vector<double>& xs) {
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (!(std::isfinite(xs[i]) && xs[i] >= 0.0)) {
      return CombinationRuleError{fmt::format("{}: {}[{}] must be finite and >= 0 (got {})",
                                              function, name, i, Num{xs[i]})};
    }
  }
  return std::nullopt;
}

std::optional<CombinationRuleError> check_non_negative(const char* function, const char* name,
                                                       double x) {
  if (!(std::isfinite(x) && x >= 0.0)) {
    return CombinationRuleError{
        fmt::format("{}: {} must be finite and >= 0 (got {})", function, name, Num{x})};
  }
  return std::nullopt;
}

}  // namespace

double srss(const std::vector<double>& vals) {
  double s = 0.0;
  for (const double v : vals) s += v * v;
  return std::sqrt(s);
}

std::expected<double, CombinationRuleError> cqc(const std::vector<double>& vals,
                                                const std::vector<double>& omegas, double xi) {
  if (omegas.size() != vals.size()) {
    return std::unexpected(CombinationRuleError{
        fmt::format("cqc: omegas (len {}) must have the same length as vals (len {})",
                    omegas.size(), vals.size())});
  }
  if (auto e = check_non_negative("cqc", "omegas", omegas)) return std::unexpected(std::move(*e));
  if (auto e = check_non_negative("cqc", "xi", xi)) return std::unexpected(std::move(*e));
  const double r = combine_cqc(vals, omegas, xi);
  // A response that is not finite passes into the combination as it is; finite responses whose
  // combination is not are refused.
  if (!std::isfinite(r) && std::ranges::all_of(vals, [](double v) { return std::isfinite(v); })) {
    return std::unexpected(CombinationRuleError{
        "cqc: the combination of these responses exceeds the range of doubles"});
  }
  return r;
}

std::expected<double, CombinationRuleError> double_sum(const std::vector<double>& vals,
                                                       const std::vector<double>& omegas,
                                                       const std::vector<double>& xis, double t_d) {
  constexpr const char* kName = "combine_double_sum";
  if (omegas.size() != vals.size() || xis.size() != vals.size()) {
    return std::unexpected(
        CombinationRuleError{"combine_double_sum: omegas and xis must match vals length"});
  }
  if (auto e = check_non_negative(kName, "omegas", omegas)) return std::unexpected(std::move(*e));
  if (auto e = check_non_negative(kName, "xis", xis)) return std::unexpected(std::move(*e));
  // t_d = inf is a strong motion without end; 0 drops the duration term.
  if (!(t_d >= 0.0)) {
    return std::unexpected(CombinationRuleError{
        fmt::format("combine_double_sum: t_d must be >= 0 (got {})", Num{t_d})});
  }
  return dynamics::combine_double_sum(vals, omegas, xis, t_d);
}

std::expected<double, CombinationRuleError> ten_percent(const std::vector<double>& vals,
                                                        const std::vector<double>& omegas) {
  if (omegas.size() != vals.size()) {
    return std::unexpected(
        CombinationRuleError{"combine_ten_percent: omegas must match vals length"});
  }
  if (auto e = check_non_negative("combine_ten_percent", "omegas", omegas)) {
    return std::unexpected(std::move(*e));
  }
  return dynamics::combine_ten_percent(vals, omegas);
}

std::expected<void, CombinationRuleError> check_damping(const char* function, const char* name,
                                                       double xi) {
  if (auto e = check_non_negative(function, name, xi)) return std::unexpected(std::move(*e));
  return {};
}

std::expected<void, CombinationRuleError> check_damping(const char* function, const char* name,
                                                       const std::vector<double>& xis) {
  if (auto e = check_non_negative(function, name, xis)) return std::unexpected(std::move(*e));
  return {};
}

double directional_30pct(const std::vector<double>& per_direction) {
  // The largest c_i = |r_i| + 0.3·Σ_{j≠i} |r_j|, starting from 0; a NaN entry gives NaN.
  // c_i = 0.7·|r_i| + 0.3·Σ_j |r_j| grows with |r_i|: the largest is that of the largest entry,
  // found in one pass, its others summed in a second.
  const std::size_t n = per_direction.size();
  if (n == 0) return 0.0;
  double largest = -1.0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % welv_common::kPollEvery == 0 && welv_common::interrupt_requested()) return 0.0;
    const double a = std::abs(per_direction[i]);
    if (std::isnan(a)) return a;
    if (a > largest) {
      largest = a;
      at = i;
    }
  }
  double others = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    if (j % welv_common::kPollEvery == 0 && welv_common::interrupt_requested()) return 0.0;
    if (j != at) others += std::abs(per_direction[j]);
  }
  return largest + 0.3 * others;
}

}  // namespace welv_analysis::dynamics
