// The bodies of the combination rules declared in combination_rules.hpp: each forwards to the
// engine's rule and raises its refusal as ValueError.
#include "py/combination_rules.hpp"

#include "analysis/dynamics/combination_rules.hpp"
#include "py/errors.hpp"

namespace welv {

namespace dyn = welv_analysis::dynamics;

double srss(std::vector<double> vals) { return dyn::srss(vals); }

double cqc(std::vector<double> vals, std::vector<double> omegas, double xi) {
  return bind::unwrap(dyn::cqc(vals, omegas, xi));
}

double combine_double_sum(std::vector<double> vals, std::vector<double> omegas,
                          std::vector<double> xis, double t_d) {
  return bind::unwrap(dyn::double_sum(vals, omegas, xis, t_d));
}

double combine_ten_percent(std::vector<double> vals, std::vector<double> omegas) {
  return bind::unwrap(dyn::ten_percent(vals, omegas));
}

double combine_directional_30pct(std::vector<double> per_direction) {
  return dyn::directional_30pct(per_direction);
}

}  // namespace welv
