// The bodies of the combination rules declared in combination_rules.hpp. CQC and the double sum
// are the engine's rules; SRSS, the ten-percent and the directional rules are computed here.
#include "py/combination_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <fmt/format.h>

#include "analysis/dynamics/spectrum.hpp"
#include "common/interrupt.hpp"
#include "py/errors.hpp"

namespace welv {

namespace {

// √S for a positive sum, NaN for a NaN one (a poisoned response must not combine into 0),
// 0 otherwise.
double root_of(double s) {
  if (std::isnan(s)) return s;
  return s > 0.0 ? std::sqrt(s) : 0.0;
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
  return welv_analysis::dynamics::cqc(vals, omegas, xi);
}

double combine_double_sum(std::vector<double> vals, std::vector<double> omegas,
                          std::vector<double> xis, double t_d) {
  if (omegas.size() != vals.size() || xis.size() != vals.size()) {
    bind::raise_value_error("combine_double_sum: omegas and xis must match vals length");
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
  // The largest c_i = |r_i| + 0.3·Σ_{j≠i} |r_j|, starting from 0; a NaN c_i is the result.
  const std::size_t n = per_direction.size();
  double best = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 64 == 0 && welv_common::interrupt_requested()) return best;  // the caller drops it
    double others = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) others += std::abs(per_direction[j]);
    }
    const double c = std::abs(per_direction[i]) + 0.3 * others;
    if (std::isnan(c)) return c;
    best = std::max(best, c);
  }
  return best;
}

}  // namespace welv
