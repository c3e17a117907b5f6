// The three ambient laws: their checks, bounds and texts. Stress and tangent are evaluated by the
// laws' evaluation forms (fiber/law_forms.hpp), which the fibre loops read as well.
#include "fiber/ambient.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "common/overloaded.hpp"
#include "fiber/law_forms.hpp"
#include "fiber/steel_ranges.hpp"

namespace welv_fiber::ambient {

namespace {

// The larger of two values, a NaN operand ignored.
double nan_ignoring_max(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

using welv_common::UnitRange;

std::unexpected<AmbientLawError> out_of_range(const UnitRange& range, double v) {
  return std::unexpected(AmbientLawError{AmbientLawError::OutOfRange{range, v}});
}

// The ranges of the concrete laws' values in their units: strengths and moduli in Pa, strains
// as fractions, the fracture energy in N/m and the length in m. A fracture energy runs from
// about 50 N/m for plain concrete to 2e4-4e4 N/m for ultra-high-performance fibre-reinforced
// concrete; a crack band is at least as wide as a millimetre (a finer one would leave the
// fracture strain 2 gf/(ft lc) without a finite value) and at most a bar's length.
constexpr UnitRange kConcreteStrength{"fcd", 1e6, 2.5e8, "Pa", "strengths are in Pa"};
constexpr UnitRange kConcreteModulus{"e_ct", 1e9, 1e11, "Pa", "moduli are in Pa"};
constexpr UnitRange kTensileStrength{"ft", 1e5, 2.5e7, "Pa", "strengths are in Pa"};
constexpr UnitRange kFractureEnergy{"gf", 1.0, 1e5, "N/m", "the fracture energy is in N/m"};
constexpr UnitRange kCrackBandLength{"lc", 1e-3, 10.0, "m", "lengths are in m"};
// A strain of the parabola-rectangle: 0.0035 is 3.5 per mille.
UnitRange concrete_strain(std::string_view name) {
  return {name, 0.0, 0.05, "", "strains are fractions, not per mille"};
}

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const AmbientLawError& e) {
  using welv_common::Num;
  return std::visit(
      welv_common::Overloaded{
          [](const AmbientLawError::NonFinite& v) {
            return fmt::format("{} must be finite", v.name);
          },
          [](const AmbientLawError::NotPositive& v) {
            return fmt::format("{} must be > 0", v.name);
          },
          [](const AmbientLawError::EpsUBelowYield&) {
            return std::string("eps_u must exceed the yield strain f_y/E");
          },
          [](const AmbientLawError::ParabolaBeyondUltimate& v) {
            return fmt::format("eps_c2 = {} must not exceed eps_cu2 = {}", Num{v.eps_c2},
                               Num{v.eps_cu2});
          },
          [](const AmbientLawError::ModulusNotAboveStrength& v) {
            return fmt::format("e must exceed fy (got e = {}, fy = {}): the modulus comes first",
                               Num{v.e}, Num{v.fy});
          },
          [](const AmbientLawError::OutOfRange& v) {
            return welv_common::out_of_range_text(v.range, v.value);
          },
          [](const AmbientLawError::OutOfRatio& v) {
            return welv_common::out_of_ratio_text(v.range, v.value, v.reference);
          },
      },
      e.kind);
}

double stress(const AmbientLaw& law, double eps) {
  return std::visit([&](const auto& f) { return respond<false>(f, eps).stress; }, form_of(law));
}

double tangent(const AmbientLaw& law, double eps) {
  return std::visit([&](const auto& f) { return respond<true>(f, eps).tangent; }, form_of(law));
}

double sup_tangent(const AmbientLaw& law) {
  return std::visit(welv_common::Overloaded{
                        [](const ParabolaRectangle& l) { return l.n * l.fcd / l.eps_c2; },
                        [](const Bilinear& l) { return l.e; },
                        [](const TensionSoftening& l) {
                          return nan_ignoring_max(l.n * l.fcd / l.eps_c2, l.e_ct);
                        },
                    },
                    law);
}

std::pair<double, double> stress_range(const AmbientLaw& law) {
  return std::visit(welv_common::Overloaded{
                        [](const ParabolaRectangle& l) { return std::pair(-l.fcd, 0.0); },
                        [](const Bilinear& l) { return std::pair(-l.fy, l.fy); },
                        [](const TensionSoftening& l) { return std::pair(-l.fcd, l.ft); },
                    },
                    law);
}

std::optional<double> strain_limit(const AmbientLaw& law) {
  return std::visit(welv_common::Overloaded{
                        [](const ParabolaRectangle& l) { return std::optional(l.eps_cu2); },
                        [](const Bilinear& l) { return l.eps_u; },
                        [](const TensionSoftening& l) { return std::optional(l.eps_cu2); },
                    },
                    law);
}

bool violates_limits(const AmbientLaw& law, double eps) {
  return std::visit(welv_common::Overloaded{
                        [&](const ParabolaRectangle& l) { return eps < -l.eps_cu2; },
                        [&](const Bilinear& l) {
                          return l.eps_u && (eps < -*l.eps_u || eps > *l.eps_u);
                        },
                        [&](const TensionSoftening& l) { return eps < -l.eps_cu2; },
                    },
                    law);
}

std::optional<double> eps_min(const AmbientLaw& law) {
  auto lim = strain_limit(law);
  if (!lim) return std::nullopt;
  return -*lim;
}

std::optional<double> eps_max(const AmbientLaw& law) {
  if (const auto* b = std::get_if<Bilinear>(&law)) return b->eps_u;
  return std::nullopt;
}

std::expected<TensionSoftening, AmbientLawError> concrete_tension_softening(
    double fcd, double eps_c2, double eps_cu2, double n, double e_ct, double ft, double gf,
    double lc) {
  // Each value in argument order: within the range of real concretes in its unit, n finite and
  // > 0.
  using E = AmbientLawError;
  const std::pair<UnitRange, double> ranged[] = {
      {kConcreteStrength, fcd}, {concrete_strain("eps_c2"), eps_c2},
      {concrete_strain("eps_cu2"), eps_cu2}};
  for (const auto& [range, v] : ranged) {
    if (!range.holds(v)) return out_of_range(range, v);
  }
  if (!std::isfinite(n)) return std::unexpected(E{E::NonFinite{"n"}});
  if (!(n > 0.0)) return std::unexpected(E{E::NotPositive{"n"}});
  const std::pair<UnitRange, double> tension[] = {{kConcreteModulus, e_ct},
                                                  {kTensileStrength, ft},
                                                  {kFractureEnergy, gf},
                                                  {kCrackBandLength, lc}};
  for (const auto& [range, v] : tension) {
    if (!range.holds(v)) return out_of_range(range, v);
  }
  // The parabola must reach its top before the ultimate strain, or the plateau is empty and the
  // stress would jump.
  if (eps_c2 > eps_cu2) {
    return std::unexpected(
        AmbientLawError{AmbientLawError::ParabolaBeyondUltimate{eps_c2, eps_cu2}});
  }
  return TensionSoftening{fcd, eps_c2, eps_cu2, n, e_ct, ft, ft / e_ct + 2.0 * gf / (ft * lc)};
}

std::expected<ParabolaRectangle, AmbientLawError> ec2_parabola_rectangle(double fck,
                                                                         double fcd) {
  using E = AmbientLawError;
  // The classes end at 90 MPa; from 1 MPa on, so that a class given in MPa (30 for C30) is
  // refused by name.
  constexpr UnitRange class_range{"fck", 1e6, 9e7, "Pa", "strengths are in Pa"};
  if (!class_range.holds(fck)) return out_of_range(class_range, fck);
  // fcd = alpha_cc fck / gamma_c, or a mean or confined strength: within 0.1 and 2 times fck,
  // and so in Pa as well.
  constexpr welv_common::RatioRange design{"fcd", 0.1, 2.0, "fck", "fcd and fck are both in Pa"};
  if (!design.holds(fcd, fck)) {
    return std::unexpected(E{E::OutOfRatio{design, fcd, fck}});
  }
  if (fck <= 5e7) return ParabolaRectangle{fcd, 0.002, 0.0035, 2.0};
  // Table 3.1 above 50 MPa. At 90 MPa the parabola's end (about 2.6005e-3) lies just past the
  // ultimate strain 2.6e-3; the formulas are kept as they stand.
  const double f = fck / 1e6;
  const double g = std::pow((90.0 - f) / 100.0, 4);
  return ParabolaRectangle{fcd, (2.0 + 0.085 * std::pow(f - 50.0, 0.53)) * 0.001,
                           (2.6 + 35.0 * g) * 0.001, 1.4 + 23.4 * g};
}

std::expected<Bilinear, AmbientLawError> ec3_bilinear(double e, double fy,
                                                      std::optional<double> eps_u) {
  using E = AmbientLawError;
  switch (welv_fiber::steel_pair_fault(e, fy)) {
    case welv_fiber::SteelPairFault::None:
      break;
    case welv_fiber::SteelPairFault::Swapped:
      return std::unexpected(E{E::ModulusNotAboveStrength{e, fy}});
    case welv_fiber::SteelPairFault::Modulus:
      return out_of_range(welv_fiber::steel_modulus_range("e"), e);
    case welv_fiber::SteelPairFault::Strength:
      return out_of_range(welv_fiber::steel_strength_range("fy"), fy);
  }
  if (eps_u) {
    if (!std::isfinite(*eps_u)) return std::unexpected(E{E::NonFinite{"eps_u"}});
    if (*eps_u <= fy / e) return std::unexpected(E{E::EpsUBelowYield{}});
  }
  return Bilinear{e, fy, eps_u};
}

}  // namespace welv_fiber::ambient
