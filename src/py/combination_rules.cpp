// The bodies of the combination rules declared in combination_rules.hpp. CQC and the double sum
// are the engine's rules; SRSS, the ten-percent and the directional rules are computed here.
#include "py/combination_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <fmt/format.h>

#include "analysis/dynamics/spectrum.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "py/errors.hpp"

namespace welv {

namespace {

// √S for a positive sum, NaN for a NaN one (a poisoned response must not combine into 0),
// 0 otherwise.
double root_of(double s) {
  if (std::isnan(s)) return s;
  return s > 0.0 ? std::sqrt(s) : 0.0;
}

// Frequencies and damping ratios are finite and >= 0: a negative one has no meaning and would
// combine into NaN or be read as its absolute value.
void check_non_negative(const char* function, const char* name, const std::vector<double>& xs) {
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (!(std::isfinite(xs[i]) && xs[i] >= 0.0)) {
      bind::raise_value_error(fmt::format("{}: {}[{}] must be finite and >= 0 (got {})",
                                          function, name, i, welv_common::Num{xs[i]}));
    }
  }
}

void check_non_negative(const char* function, const char* name, double x) {
  if (!(std::isfinite(x) && x >= 0.0)) {
    bind::raise_value_error(fmt::format("{}: {} must be finite and >= 0 (got {})", function, name,
                                        welv_common::Num{x}));
  }
}

}  // namespace

double srss(std::vector<double> vals) {
  double s = 0.0;
  for (const double v : vals) s += v * v;
  return std::sqrt(s);
}

double cqc(std::vector<double> vals, std::vector<double> omegas, double xi) {
  if (omegas.size() != vals.size()) {
    bind::raise_value_error(
        fmt::format("cqc: omegas (len {}) must have the same length as vals (len {})",
                    omegas.size(), vals.size()));
  }
  check_non_negative("cqc", "omegas", omegas);
  check_non_negative("cqc", "xi", xi);
  return welv_analysis::dynamics::cqc(vals, omegas, xi);
}

double combine_double_sum(std::vector<double> vals, std::vector<double> omegas,
                          std::vector<double> xis, double t_d) {
  if (omegas.size() != vals.size() || xis.size() != vals.size()) {
    bind::raise_value_error("combine_double_sum: omegas and xis must match vals length");
  }
  check_non_negative("combine_double_sum", "omegas", omegas);
  check_non_negative("combine_double_sum", "xis", xis);
  // t_d = inf is a strong motion without end; 0 drops the duration term.
  if (!(t_d >= 0.0)) {
    bind::raise_value_error(fmt::format("combine_double_sum: t_d must be >= 0 (got {})",
                                        welv_common::Num{t_d}));
  }
  return welv_analysis::dynamics::combine_double_sum(vals, omegas, xis, t_d);
}

double combine_ten_percent(std::vector<double> vals, std::vector<double> omegas) {
  if (omegas.size() != vals.size()) {
    bind::raise_value_error("combine_ten_percent: omegas must match vals length");
  }
  double s = 0.0;
  for (const double v : vals) s += v * v;
  // Closely spaced pairs, (hi - lo)/lo <= 0.1 inclusive, add their absolute cross term; a pair
  // with a non-positive frequency never does.
  for (std::size_t k = 0; k < vals.size(); ++k) {
    if (k % 64 == 0 && welv_common::interrupt_requested()) return 0.0;  // the caller drops it
    for (std::size_t l = k + 1; l < vals.size(); ++l) {
      const double lo = std::min(omegas[k], omegas[l]);
      const double hi = std::max(omegas[k], omegas[l]);
      if (lo > 0.0 && (hi - lo) / lo <= 0.1) s += 2.0 * std::abs(vals[k] * vals[l]);
    }
  }
  return root_of(s);
}

double combine_directional_30pct(std::vector<double> per_direction) {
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

}  // namespace welv
