// Steel at elevated temperature: reinforcing and prestressing steel after EN 1992-1-2, structural
// carbon steel after EN 1993-1-2. From a material and a steel temperature θ (°C) follow the
// reduction factors, the hot stress-strain law (linear, elliptic, plateau, descending) with its
// tangent, and the free thermal strain. Stresses and moduli in Pa: the factories refuse a modulus
// or strength outside the range of steels in Pa.
//
// The reduction factors are tabulated on the grid 20, 100, 200, ..., 1200 °C and interpolated
// linearly, θ clamped to [20, 1200]. A NaN temperature has no place on the grid: every factor,
// parameter, stress, tangent and thermal strain at it is NaN.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "common/unit_range.hpp"

namespace welv_fiber::steel_fire {

// The temperatures the tables cover (°C). Below and above them the laws clamp; a caller reading
// the laws outside them has given a temperature in kelvin or one no fire reaches: the Python
// queries refuse it.
inline constexpr welv_common::UnitRange kTableTemperature{
    "theta_c", 20.0, 1200.0, "°C", "the tables run from 20 to 1200 °C"};

enum class SteelFamily : std::uint8_t { Reinforcing, Prestressing, Structural };
enum class RebarClass : std::uint8_t { HotRolled, ColdWorked, ClassX };
// Quenched-and-tempered bars have no table in this build: no material of that class is made,
// and their factors read NaN.
enum class PrestressClass : std::uint8_t { ColdWorkedA, ColdWorkedB, QuenchedTempered };

struct ReductionFactors {
  double k_strength;
  double k_proportional;
  double k_e;
};

struct HotParams {
  double e_theta;
  double f_y;  // maximum stress level
  double f_p;  // proportional limit
  double eps_p;
  double eps_y;
  double eps_t;
  double eps_u;
  double a;
  double b;
  double c;
};

struct SteelFireMaterial {
  double e_20 = 0.0;
  double f_ref = 0.0;  // f_y, f_yk, or beta * f_pk
  double eps_t = 0.0;  // end of the plateau
  double eps_u = 0.0;  // ultimate strain
  SteelFamily family = SteelFamily::Structural;
  std::uint8_t steel_class = 0;  // RebarClass or PrestressClass; unused for structural steel
  bool strains_from_table = false;
  bool prestress_thermal = false;

  [[nodiscard]] ReductionFactors reduction_factors(double theta) const;
  [[nodiscard]] HotParams hot_params(double theta) const;
  [[nodiscard]] double e_modulus(double theta) const;
  [[nodiscard]] double f_y(double theta) const;
  [[nodiscard]] double f_p(double theta) const;
  // Odd in eps.
  [[nodiscard]] double stress(double theta, double eps) const;
  // Even in eps.
  [[nodiscard]] double tangent(double theta, double eps) const;
  [[nodiscard]] double thermal_strain(double theta) const;
};

[[nodiscard]] ReductionFactors rebar_reduction_factors(RebarClass c, double theta);
[[nodiscard]] ReductionFactors prestress_reduction_factors(PrestressClass c, double theta);
[[nodiscard]] ReductionFactors carbon_reduction_factors(double theta);

// The refusals of the material factories.
struct SteelFireInputError {
  struct NonFinite {
    std::string name;
  };
  struct BadBeta {
    double beta;
  };
  struct QuenchedTemperedUnavailable {};
  // The modulus at or below the strength: the two arguments swapped.
  struct ModulusNotAboveStrength {
    std::string strength_name;
    double e_20;
    double strength;
  };
  // A modulus or strength outside the range of steels in Pa.
  struct OutOfRange {
    welv_common::UnitRange range;
    double value;
  };
  std::variant<NonFinite, BadBeta, QuenchedTemperedUnavailable,
               ModulusNotAboveStrength, OutOfRange>
      kind;
};

[[nodiscard]] std::string to_string(const SteelFireInputError& e);

// The materials with their family values. Checks in order: the class (prestressing), e_20 finite
// and > 0, the strength finite and > 0, the two swapped (a strength that is a modulus in Pa,
// above e_20), e_20 within 1e9..1e12 Pa, the strength within 1e6..3e9 Pa, e_20 above the
// strength, beta (prestressing).
[[nodiscard]] std::expected<SteelFireMaterial, SteelFireInputError> structural(double e_20,
                                                                              double f_y);
[[nodiscard]] std::expected<SteelFireMaterial, SteelFireInputError> reinforcing(double e_20,
                                                                               double f_yk,
                                                                               RebarClass c);
[[nodiscard]] std::expected<SteelFireMaterial, SteelFireInputError> prestressing(
    double e_20, double f_pk, double beta, PrestressClass c);

}  // namespace welv_fiber::steel_fire
