// The ambient (20 °C) uniaxial stress-strain laws of the fibres. Strains and stresses are
// tension positive; concrete strain parameters are given as positive magnitudes.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/unit_range.hpp"

namespace welv_fiber::ambient {

// Concrete in compression only: parabola of exponent n up to eps_c2, plateau fcd up to eps_cu2,
// zero beyond.
struct ParabolaRectangle {
  double fcd = 0.0;
  double eps_c2 = 0.0;
  double eps_cu2 = 0.0;
  double n = 0.0;
};

// Elastic-perfectly-plastic steel; eps_u only bounds the admissible strains.
struct Bilinear {
  double e = 0.0;
  double fy = 0.0;
  std::optional<double> eps_u;
};

// The parabola-rectangle in compression, linear up to ft in tension, then linear softening down
// to zero at eps_tu.
struct TensionSoftening {
  double fcd = 0.0;
  double eps_c2 = 0.0;
  double eps_cu2 = 0.0;
  double n = 0.0;
  double e_ct = 0.0;
  double ft = 0.0;
  double eps_tu = 0.0;
};

using AmbientLaw = std::variant<ParabolaRectangle, Bilinear, TensionSoftening>;

struct AmbientLawError {
  struct NonFinite {
    std::string name;
  };
  struct NotPositive {
    std::string name;
  };
  struct EpsUBelowYield {};
  // Left open by the law's own definition: the parabola would end beyond the plateau.
  struct ParabolaBeyondUltimate {
    double eps_c2 = 0.0;
    double eps_cu2 = 0.0;
  };
  // The modulus at or below the yield stress: the two arguments swapped.
  struct ModulusNotAboveStrength {
    double e = 0.0;
    double fy = 0.0;
  };
  // A value outside the range of real materials in its unit (a strength in MPa, a strain in
  // per mille, a length in mm).
  struct OutOfRange {
    welv_common::UnitRange range;
    double value = 0.0;
  };
  // fcd against fck, both in Pa.
  struct OutOfRatio {
    welv_common::RatioRange range;
    double value = 0.0;
    double reference = 0.0;
  };
  std::variant<NonFinite, NotPositive, EpsUBelowYield, ParabolaBeyondUltimate,
               ModulusNotAboveStrength, OutOfRange, OutOfRatio>
      kind;
};

[[nodiscard]] std::string to_string(const AmbientLawError& e);

[[nodiscard]] double stress(const AmbientLaw& law, double eps);
[[nodiscard]] double tangent(const AmbientLaw& law, double eps);
// The largest tangent the law can take.
[[nodiscard]] double sup_tangent(const AmbientLaw& law);
// The least and the greatest stress of the law: every fibre stress lies between them.
[[nodiscard]] std::pair<double, double> stress_range(const AmbientLaw& law);
// The magnitude of the law's strain limit, when it has one.
[[nodiscard]] std::optional<double> strain_limit(const AmbientLaw& law);
// Whether `eps` lies outside the law's admissible strains.
[[nodiscard]] bool violates_limits(const AmbientLaw& law, double eps);
// Signed admissible bounds (nothing when unbounded on that side).
[[nodiscard]] std::optional<double> eps_min(const AmbientLaw& law);
[[nodiscard]] std::optional<double> eps_max(const AmbientLaw& law);

// The tension-softening law, its fracture strain from the crack band:
// eps_tu = ft/e_ct + 2 gf/(ft lc). Every value but n within the range of real concretes in its
// unit (a NaN or an infinity refused by that range), n finite and > 0.
[[nodiscard]] std::expected<TensionSoftening, AmbientLawError> concrete_tension_softening(
    double fcd, double eps_c2, double eps_cu2, double n, double e_ct, double ft, double gf,
    double lc);

// The EN 1992-1-1 parabola-rectangle of strength class fck (Pa) with plateau fcd (Pa): fck
// within the classes (1 to 90 MPa, in Pa), then fcd within 0.1 and 2 times fck.
[[nodiscard]] std::expected<ParabolaRectangle, AmbientLawError> ec2_parabola_rectangle(
    double fck, double fcd);
// The bilinear steel law with its checks.
[[nodiscard]] std::expected<Bilinear, AmbientLawError> ec3_bilinear(double e, double fy,
                                                                    std::optional<double> eps_u);

}  // namespace welv_fiber::ambient
