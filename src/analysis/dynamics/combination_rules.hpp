// Rules that combine peak responses: the modal rules SRSS, CQC, double sum and ten percent over
// per-mode values, and the 30 % rule over the results of separate excitation directions (the
// directional SRSS is `srss` over the directions). Each checks its arguments first, in the order
// listed on it, and returns the first refusal.
//
// A NaN response gives a NaN combination, never 0. The rules that loop over pairs or entries
// poll for a stop request and then return 0, which the caller drops.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace welv_analysis::dynamics {

// The refusal of a combination's arguments, as one line naming the rule.
struct CombinationRuleError {
  std::string message;

  [[nodiscard]] std::string_view text() const { return message; }
  bool operator==(const CombinationRuleError&) const = default;
};

// √(Σ rᵢ²).
[[nodiscard]] double srss(const std::vector<double>& vals);

// CQC with modal angular frequencies `omegas` and one damping ratio `xi`. Checks: `omegas` as long
// as `vals`, each frequency finite and >= 0, then `xi` finite and >= 0.
[[nodiscard]] std::expected<double, CombinationRuleError> cqc(const std::vector<double>& vals,
                                                              const std::vector<double>& omegas,
                                                              double xi);

// The double sum with per-mode damping `xis` and strong-motion duration `t_d` (inf: a motion
// without end; 0 drops the duration term). Checks: `omegas` and `xis` as long as `vals`, the
// frequencies, then the damping ratios finite and >= 0, then `t_d` >= 0.
[[nodiscard]] std::expected<double, CombinationRuleError> double_sum(
    const std::vector<double>& vals, const std::vector<double>& omegas,
    const std::vector<double>& xis, double t_d);

// SRSS plus 2|rₖrₗ| for every pair whose frequencies lie within 10 % of the lower one
// (inclusive); a pair with a zero frequency adds nothing. Checks: `omegas` as long as `vals`,
// then each frequency finite and >= 0.
[[nodiscard]] std::expected<double, CombinationRuleError> ten_percent(
    const std::vector<double>& vals, const std::vector<double>& omegas);

// The damping of a CQC combination run elsewhere (a response spectrum), judged as cqc and
// double_sum judge theirs: `xi`, or every entry of `xis`, finite and >= 0, the refusal naming
// `function` and `name`.
[[nodiscard]] std::expected<void, CombinationRuleError> check_damping(const char* function,
                                                                      const char* name,
                                                                      double xi);
[[nodiscard]] std::expected<void, CombinationRuleError> check_damping(
    const char* function, const char* name, const std::vector<double>& xis);

// The 30 % rule: the largest |rᵢ| + 0.3·Σ_{j≠i} |rⱼ| over the directions, 0 for none.
[[nodiscard]] double directional_30pct(const std::vector<double>& per_direction);

}  // namespace welv_analysis::dynamics
