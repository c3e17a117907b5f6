// The ambient laws in the form a loop over fibres evaluates them: each law's derived constants
// (the yield strain, the parabola's slope factor, the softening slope) computed once, and the
// parabola's exponents sorted into whole or half-whole powers taken by products, so that a fibre
// costs the arithmetic of its branch and no general power. One evaluation gives the stress and,
// when asked, the tangent. ambient::stress and ambient::tangent read these same forms: each
// formula is written here only.
//
// Every derived constant is the value the law's own expression gives (fy/e, fcd n/eps_c2, ...),
// so a form answers as the law does; a power taken by products differs from the general power by
// its rounding only (u·u is the correctly rounded square).
#pragma once

#include <cmath>
#include <variant>

#include "fiber/ambient.hpp"

namespace welv_fiber::ambient {

// u^e for a base u in [0, 1]. An exponent e in [0, 4] that is a whole or half-whole number is
// taken by products of u, times sqrt(u) for a half; any other by std::pow. `halves` is 2e, or −1
// for the general power.
struct Power {
  double e = 0.0;
  int halves = -1;
};

[[nodiscard]] inline Power power_of(double e) {
  const double twice = 2.0 * e;
  if (e >= 0.0 && e <= 4.0 && twice == std::floor(twice)) return {e, static_cast<int>(twice)};
  return {e, -1};
}

// One jump on the exponent, then its products, each rounded in turn: u^2 is u·u, correctly
// rounded, and u^1 is u itself.
[[nodiscard]] inline double raise(double u, const Power& p) {
  switch (p.halves) {
    case 0:
      return 1.0;
    case 1:
      return std::sqrt(u);
    case 2:
      return u;
    case 3:
      return std::sqrt(u) * u;
    case 4:
      return u * u;
    case 5:
      return std::sqrt(u) * u * u;
    case 6:
      return u * u * u;
    case 7:
      return std::sqrt(u) * u * u * u;
    case 8:
      return u * u * u * u;
    default:
      return std::pow(u, p.e);
  }
}

// The stress at a strain and the tangent there (0 when the evaluation was not asked for it).
struct Response {
  double stress = 0.0;
  double tangent = 0.0;
};

// The parabola-rectangle in compression. With u = 1 + eps/eps_c2 on the parabola, the stress is
// −fcd (1 − uⁿ) and the tangent (fcd n/eps_c2) uⁿ⁻¹. At zero strain the tangent is 0, the value
// of the tension side.
struct ParabolaForm {
  double fcd = 0.0;
  double eps_c2 = 0.0;
  double eps_cu2 = 0.0;
  double slope = 0.0;  // fcd n/eps_c2
  Power n;
  Power n_less_one;
};

[[nodiscard]] inline ParabolaForm parabola_form(double fcd, double eps_c2, double eps_cu2,
                                                double n) {
  return {fcd, eps_c2, eps_cu2, fcd * n / eps_c2, power_of(n), power_of(n - 1.0)};
}

template <bool kTangent>
[[nodiscard]] inline Response respond(const ParabolaForm& f, double eps) {
  if (eps >= 0.0) return {};
  const double c = -eps;
  if (c <= f.eps_c2) {
    const double u = 1.0 + eps / f.eps_c2;
    return {-f.fcd * (1.0 - raise(u, f.n)), kTangent ? f.slope * raise(u, f.n_less_one) : 0.0};
  }
  return {c <= f.eps_cu2 ? -f.fcd : 0.0, 0.0};
}

// Elastic-perfectly-plastic: e eps within the yield strain ey = fy/e, ±fy beyond; the tangent is
// e strictly inside, 0 from the yield strain on.
struct BilinearForm {
  double e = 0.0;
  double fy = 0.0;
  double ey = 0.0;
};

template <bool kTangent>
[[nodiscard]] inline Response respond(const BilinearForm& f, double eps) {
  const double t = kTangent && f.ey > std::fabs(eps) ? f.e : 0.0;
  if (eps >= f.ey) return {f.fy, t};
  if (eps <= -f.ey) return {-f.fy, t};
  return {f.e * eps, t};
}

// The parabola-rectangle for eps <= 0; e_ct eps up to et = ft/e_ct, then ft falling linearly to
// zero at eps_tu. The tangent at zero strain is e_ct, that of the tension side.
struct SofteningForm {
  ParabolaForm compression;
  double e_ct = 0.0;
  double ft = 0.0;
  double et = 0.0;      // ft/e_ct
  double eps_tu = 0.0;
  double span = 0.0;    // eps_tu − et
  double slope = 0.0;   // −ft/(eps_tu − et)
};

template <bool kTangent>
[[nodiscard]] inline Response respond(const SofteningForm& f, double eps) {
  if (eps <= 0.0) {
    Response r = respond<kTangent>(f.compression, eps);
    if (kTangent && !(eps < 0.0)) r.tangent = f.e_ct;
    return r;
  }
  if (eps <= f.et) return {f.e_ct * eps, kTangent ? f.e_ct : 0.0};
  if (eps < f.eps_tu) return {f.ft * (f.eps_tu - eps) / f.span, kTangent ? f.slope : 0.0};
  return {};
}

using LawForm = std::variant<ParabolaForm, BilinearForm, SofteningForm>;

[[nodiscard]] inline LawForm form_of(const AmbientLaw& law) {
  if (const auto* p = std::get_if<ParabolaRectangle>(&law)) {
    return parabola_form(p->fcd, p->eps_c2, p->eps_cu2, p->n);
  }
  if (const auto* b = std::get_if<Bilinear>(&law)) return BilinearForm{b->e, b->fy, b->fy / b->e};
  const auto& s = std::get<TensionSoftening>(law);
  const double et = s.ft / s.e_ct;
  const double span = s.eps_tu - et;
  return SofteningForm{parabola_form(s.fcd, s.eps_c2, s.eps_cu2, s.n), s.e_ct, s.ft, et,
                       s.eps_tu, span, -s.ft / span};
}

}  // namespace welv_fiber::ambient
