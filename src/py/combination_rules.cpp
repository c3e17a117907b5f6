// The bodies of the combination rules declared in combination_rules.hpp: each forwards to the
// engine's rule and raises its refusal as ValueError.
#include "py/combination_rules.hpp"

#include "analysis/dynamics/combination_rules.hpp"
#include "py/errors.hpp"

namespace welv {

namespace rules = welv_analysis::dynamics::combination;

double srss(std::vector<double> vals) { return rules::srss(vals); }

double cqc(std::vector<double> vals, std::vector<double> omegas, double xi) {
  return bind::unwrap(rules::cqc(vals, omegas, xi));
}

double combine_double_sum(std::vector<double> vals, std::vector<double> omegas,
                          std::vector<double> xis, double t_d) {
  return bind::unwrap(rules::double_sum(vals, omegas, xis, t_d));
}

double combine_ten_percent(std::vector<double> vals, std::vector<double> omegas) {
  return bind::unwrap(rules::ten_percent(vals, omegas));
}

double combine_directional_30pct(std::vector<double> per_direction) {
  return rules::directional_30pct(per_direction);
}

}  // namespace welv
