// The bodies of the prestress-loss functions that do more than call the
// engine: keyword parsing and the conversion of engine results and refusals.
#include "py/prestress_losses.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/quoted.hpp"
#include "common/unit_range.hpp"
#include "model/prestress_losses.hpp"
#include "py/errors.hpp"
#include "py/parse.hpp"

namespace welv {

namespace prestress = welv_model::prestress;

namespace {

using welv_common::UnitRange;

void check(const UnitRange& range, double v) {
  if (!range.holds(v)) bind::raise_value_error(welv_common::out_of_range_text(range, v));
}

void check(std::optional<std::string> fault) {
  if (fault) bind::raise_value_error(std::move(*fault));
}

// The formulas hold in any one system of units (the functions are documented in MPa and m, and
// a script may well pass Pa): what is judged is what no system of units makes right, a ratio
// of two arguments or a pure number outside the range of real tendons and concretes. Every
// value is finite; a value <= 0 keeps the meaning each function gives it (no friction slope, no
// creep term), but a modulus or a draw-in is not negative.

// The tendon's modulus against the concrete's: steel on concrete gives 4 to 10, and no tendon
// on any concrete less than half or more than 50 times, while one modulus in MPa beside the
// other in Pa gives a millionth or a million. Without a concrete modulus (ec <= 0, no loss) ep
// is finite.
void modulus_ratio(double ep, double ec) {
  check(prestress::finite_fault("ec", ec));
  if (!(ec > 0.0)) {
    check(prestress::finite_fault("ep", ep));
    return;
  }
  constexpr welv_common::RatioRange ratio{"ep", 0.5, 50.0, "ec", "ep and ec are in one unit"};
  if (!ratio.holds(ep, ec)) {
    bind::raise_value_error(welv_common::out_of_ratio_text(ratio, ep, ec));
  }
}

// The modulus and friction slope of a set-back: ep finite and >= 0, p_slope finite (one <= 0
// is no friction).
void setback_values(double ep, double p_slope) {
  check(prestress::non_negative_fault("ep", ep));
  check(prestress::finite_fault("p_slope", p_slope));
}

// The draw-in of a tendon of length l, judged against it; a length that cannot take a draw-in
// is refused by the set-back itself.
void draw_in_on(double delta, double l) {
  check(prestress::finite_fault("l", l));
  check(prestress::draw_in_length_fault(delta, l, "l"));
}

}  // namespace

std::tuple<double, double> anchorage_setback(double ep, double delta, double p_slope) {
  setback_values(ep, p_slope);
  check(prestress::draw_in_fault(delta));
  const prestress::Setback s = prestress::anchorage_setback(ep, delta, p_slope);
  return {s.omega, s.dsigma};
}

BoundedSetbackTuple anchorage_setback_bounded(double ep, double delta, double p_slope, double l) {
  setback_values(ep, p_slope);
  draw_in_on(delta, l);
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
  setback_values(ep, p_slope);
  draw_in_on(delta, l);
  const prestress::AnchorSet s =
      bind::unwrap(prestress::double_end_anchor_set(code, ep, delta, p_slope, l));
  return {s.dsigma_origin, s.omega_origin, s.dsigma_extremity, s.omega_extremity, s.overlap};
}

double ec2_relaxation(std::string_view relax_class, double t_hours, double sigma_pi, double fpk) {
  const prestress::RelaxationClass cls = parse_relax_class(relax_class);
  // About 114 years: past the 500 000 hours of EN 1992-1-1's final loss, while a time in seconds
  // is out.
  check({"t_hours", -std::numeric_limits<double>::infinity(), 1e6, "h", "times are in hours"},
        t_hours);
  // A time or stress <= 0 relaxes nothing.
  check(prestress::relaxation_stress_fault(sigma_pi, fpk));
  return prestress::ec2_relaxation(cls, t_hours, sigma_pi, fpk);
}

double elastic_shortening_loss(double ep, double ec, double sigma_c) {
  modulus_ratio(ep, ec);
  check(prestress::finite_fault("sigma_c", sigma_c));
  return prestress::elastic_shortening_loss(ep, ec, sigma_c);
}

double deferred_loss(double ep, double ec, double eps_shrinkage, double phi_creep, double sigma_c,
                     double relaxation, double cf) {
  modulus_ratio(ep, ec);
  check({"eps_shrinkage", -1.0, 1.0, "", "strains are fractions, not µε"}, eps_shrinkage);
  for (const auto& [name, v] : {std::pair{"phi_creep", phi_creep}, {"sigma_c", sigma_c},
                                {"relaxation", relaxation}, {"cf", cf}}) {
    check(prestress::finite_fault(name, v));
  }
  return prestress::deferred_loss(ep, ec, eps_shrinkage, phi_creep, sigma_c, relaxation, cf);
}

}  // namespace welv
