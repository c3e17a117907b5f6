// The bodies of the prestress-loss functions that do more than call the
// engine: keyword parsing and the conversion of engine results and refusals.
#include "py/prestress_losses.hpp"

#include <fmt/format.h>

#include "common/quoted.hpp"
#include "model/prestress_losses.hpp"
#include "py/errors.hpp"
#include "py/parse.hpp"

namespace welv {

namespace prestress = welv_model::prestress;

std::tuple<double, double> anchorage_setback(double ep, double delta, double p_slope) {
  const prestress::Setback s = prestress::anchorage_setback(ep, delta, p_slope);
  return {s.omega, s.dsigma};
}

BoundedSetbackTuple anchorage_setback_bounded(double ep, double delta, double p_slope, double l) {
  const prestress::BoundedSetback s =
      bind::unwrap(prestress::anchorage_setback_bounded(ep, delta, p_slope, l));
  return {s.full_length ? "full_length" : "wedge", s.omega, s.dsigma};
}

AnchorSetTuple anchorage_setback_double_end(double ep, double delta, double p_slope, double l,
                                            std::string_view ends) {
  using E = prestress::AnchorEnds;
  E code = E::Or;
  if (ends == "or") {
    code = E::Or;
  } else if (ends == "ex") {
    code = E::Ex;
  } else if (ends == "or_ex") {
    code = E::OrEx;
  } else if (ends == "ex_or") {
    code = E::ExOr;
  } else {
    bind::raise_value_error(fmt::format(
        "unknown tensioning ends {} (expected one of \"or\", \"ex\", \"or_ex\", \"ex_or\")",
        welv_common::quoted(ends)));
  }
  const prestress::AnchorSet s =
      bind::unwrap(prestress::double_end_anchor_set(code, ep, delta, p_slope, l));
  return {s.dsigma_origin, s.omega_origin, s.dsigma_extremity, s.omega_extremity, s.overlap};
}

double ec2_relaxation(std::string_view relax_class, double t_hours, double sigma_pi, double fpk) {
  return prestress::ec2_relaxation(parse_relax_class(relax_class), t_hours, sigma_pi, fpk);
}

}  // namespace welv
