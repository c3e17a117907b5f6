#include "cable/kernel.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>

#include "cable/cable_error.hpp"

namespace welv_cable {

std::string_view regime_text(CableRegime r) {
  return r == CableRegime::Exact ? "exact" : "linear_surrogate";
}

double CableEndForces::t1() const { return std::hypot(h, v1); }
double CableEndForces::t2() const { return std::hypot(h, v2()); }

// ---------------------------------------------------------------- forward map
//
// A material point at unstrained arc length s carries the tension
// T(s) = (H, V1 + w·s); its stretched element is (1 + T/EA)·ds, along the
// direction of T. Integrating over 0 <= s <= L0:
//
//   lx = ∫ (1 + T/EA)·H/T ds = H·L0/EA + ∫ H/T ds
//   lz = ∫ (1 + T/EA)·V/T ds = (V1 + w·L0/2)·L0/EA + ∫ V/T ds
//
// and with u = V/H, ds = (H/w)·du:
//
//   ∫ H/T ds = (H/w)·[asinh(u)]      ∫ V/T ds = (H/w)·[sqrt(1 + u²)] = (T2 - T1)/w
//
// between u1 = V1/H and u2 = V2/H. For a light cable u2 - u1 = w·L0/H is small
// and the bracketed differences cancel; there both are written as the central
// expansion about the mid value m = Vm/H with ε = w·L0/H:
//
//   g(m + ε/2) - g(m - ε/2) = ε·g'(m) + (ε³/24)·g'''(m) + (ε⁵/1920)·g⁽⁵⁾(m) + O(ε⁷)
//
// and since (H/w)·ε = L0 the geometric parts become L0·S(m, ε) with
// S = g' + (ε²/24)·g''' + (ε⁴/1920)·g⁽⁵⁾. At the switch ε = 0.005 the first
// dropped term is below 1e-19 relative, so both branches agree to rounding.

namespace {

// The derivatives g', g'', ... g⁽⁶⁾ at m of g = asinh (a) and g = sqrt(1 + m²)
// (b), each a polynomial in m times a power of q = 1 + m².
struct SeriesTerms {
  double a1, a2, a3, a4, a5, a6;
  double b1, b2, b3, b4, b5, b6;
};

SeriesTerms series_terms(double m) {
  const double m2 = m * m;
  const double m4 = m2 * m2;
  const double r1 = 1.0 / std::sqrt(1.0 + m2);  // q^(-1/2)
  const double rq = r1 * r1;                    // q^(-1)
  const double r3 = r1 * rq;
  const double r5 = r3 * rq;
  const double r7 = r5 * rq;
  const double r9 = r7 * rq;
  const double r11 = r9 * rq;
  return {
      r1,
      -m * r3,
      (2.0 * m2 - 1.0) * r5,
      m * (9.0 - 6.0 * m2) * r7,
      (24.0 * m4 - 72.0 * m2 + 9.0) * r9,
      m * (-120.0 * m4 + 600.0 * m2 - 225.0) * r11,
      m * r1,
      r3,
      -3.0 * m * r5,
      (12.0 * m2 - 3.0) * r7,
      m * (45.0 - 60.0 * m2) * r9,
      (360.0 * m4 - 540.0 * m2 + 45.0) * r11,
  };
}

// S(m, ε) = g' + (ε²/24)·g''' + (ε⁴/1920)·g⁽⁵⁾ with its partial derivatives;
// ∂S/∂m shifts every derivative by one order.
struct Series {
  double s, s_m, s_e;
};

Series series(double g1, double g2, double g3, double g4, double g5, double g6, double eps) {
  const double e2 = eps * eps;
  const double c3 = e2 / 24.0;
  const double c5 = e2 * e2 / 1920.0;
  return {g1 + c3 * g3 + c5 * g5, g2 + c3 * g4 + c5 * g6,
          eps / 12.0 * g3 + e2 * eps / 480.0 * g5};
}

}  // namespace

CatenaryProjection projection(double h, double v1, double l0, double ea, double w) {
  const double weight = w * l0;
  const double vm = v1 + weight / 2.0;
  const double v2 = v1 + weight;
  CatenaryProjection p;
  if (weight > kSeriesThreshold * h) {
    // Closed form. With A = asinh(V2/H) - asinh(V1/H) and ∂asinh(V/H)/∂H =
    // -V/(H·T), ∂asinh(V/H)/∂V = 1/T, ∂T/∂H = H/T, ∂T/∂V = V/T:
    const double t1 = std::hypot(h, v1);
    const double t2 = std::hypot(h, v2);
    const double a = std::asinh(v2 / h) - std::asinh(v1 / h);
    const double c = v2 / t2 - v1 / t1;
    p.lx = h * l0 / ea + (h / w) * a;
    p.lz = vm * l0 / ea + (t2 - t1) / w;
    p.f_hh = l0 / ea + a / w - c / w;
    p.f_hv = (h / w) * (1.0 / t2 - 1.0 / t1);
    p.f_vv = l0 / ea + c / w;
    // L0 moves only the end-2 values: ∂V2/∂L0 = w, ∂Vm·L0/∂L0 = V2.
    p.dlx_dl0 = h / ea + h / t2;
    p.dlz_dl0 = v2 / ea + v2 / t2;
    p.taut_series = false;
    return p;
  }
  // Taut-limit series: lx = H·L0/EA + L0·Sa(m, ε), lz = Vm·L0/EA + L0·Sb(m, ε),
  // differentiated exactly with ∂m/∂H = -m/H, ∂ε/∂H = -ε/H, ∂m/∂V1 = 1/H,
  // ∂m/∂L0 = ε/(2·L0), ∂ε/∂L0 = ε/L0.
  const double m = vm / h;
  const double eps = weight / h;
  const SeriesTerms g = series_terms(m);
  const Series sa = series(g.a1, g.a2, g.a3, g.a4, g.a5, g.a6, eps);
  const Series sb = series(g.b1, g.b2, g.b3, g.b4, g.b5, g.b6, eps);
  p.lx = h * l0 / ea + l0 * sa.s;
  p.lz = vm * l0 / ea + l0 * sb.s;
  p.f_hh = l0 / ea - (l0 / h) * (m * sa.s_m + eps * sa.s_e);
  p.f_hv = l0 * sa.s_m / h;
  p.f_vv = l0 / ea + l0 * sb.s_m / h;
  p.dlx_dl0 = h / ea + sa.s + eps * (sa.s_m / 2.0 + sa.s_e);
  p.dlz_dl0 = v2 / ea + sb.s + eps * (sb.s_m / 2.0 + sb.s_e);
  p.taut_series = true;
  return p;
}

// ---------------------------------------------------------------- derived values

double CableEndForces::stretched_length() const {
  const double weight = w * l0;
  const double v2_ = v2();
  const double t1_ = t1();
  const double t2_ = t2();
  double integral = 0.0;
  if (weight <= kSeriesThreshold * h) {
    // T(s) is nearly constant: Simpson's rule is exact to far below rounding.
    integral = l0 / 6.0 * (t1_ + 4.0 * std::hypot(h, v1 + weight / 2.0) + t2_);
  } else {
    // ∫ sqrt(H² + V²) dV / w between V1 and V2.
    integral = (h * h * (std::asinh(v2_ / h) - std::asinh(v1 / h)) + t2_ * v2_ - t1_ * v1) /
               (2.0 * w);
  }
  return l0 + integral / ea;
}

std::pair<double, double> CableEndForces::d_dl0() const {
  // Ends held: F·d(H, V1) + (∂lx/∂L0, ∂lz/∂L0)·dL0 = 0.
  const CatenaryProjection p = projection(h, v1, l0, ea, w);
  const double det = p.f_hh * p.f_vv - p.f_hv * p.f_hv;
  return {-(p.f_vv * p.dlx_dl0 - p.f_hv * p.dlz_dl0) / det,
          -(p.f_hh * p.dlz_dl0 - p.f_hv * p.dlx_dl0) / det};
}

// ---------------------------------------------------------------- start point

namespace {

// The root s > 0 of sinh(s)/s = r (r >= 1): the half-angle of the inextensible
// catenary whose length is r times its span.
double sinh_ratio_root(double r) {
  double s = 0.0;
  if (r > 3.0) {
    // sinh(s) ≈ r·s for large s: iterate s = asinh(r·s), which contracts there.
    s = std::asinh(r);
    for (int i = 0; i < 19; ++i) s = std::asinh(r * s);
  } else {
    // sinh(s)/s ≈ 1 + s²/6 for small s.
    s = std::fmax(std::sqrt(6.0 * (r - 1.0)), 1e-8);
  }
  for (int pass = 0; pass < 50; ++pass) {
    const double slope = std::cosh(s) - r;  // d(sinh(s) - r·s)/ds
    if (slope <= 0.0) {
      // Left of the minimum of sinh(s) - r·s: the root lies further right.
      s *= 2.0;
      continue;
    }
    const double delta = (std::sinh(s) - r * s) / slope;
    s -= delta;
    if (std::fabs(delta) <= 1e-12 * std::fmax(1.0, std::fabs(s))) break;
  }
  return s;
}

}  // namespace

std::pair<double, double> initial_guess(double dx, double dz, double l0, double ea, double w) {
  const double chord = std::hypot(dx, dz);
  if (chord > l0) {
    // Taut: the straight elastic bar's tension, at least the weight of a cable
    // as long as the chord, along the chord; V1 shifted by half the weight.
    const double elastic = ea * (chord / l0 - 1.0);
    const double weight = w * chord;
    const double t = std::isnan(weight) ? elastic : std::max(elastic, weight);
    return {dx * t / chord, dz * t / chord - w * l0 / 2.0};
  }
  // Slack: the inextensible catenary of length L0. With its half-angle
  // s = w·dx/(2H) and its mid-span angle μ, dz = (2H/w)·sinh(s)·sinh(μ) and
  // L0 = (2H/w)·sinh(s)·cosh(μ): so sqrt(L0² - dz²) = (2H/w)·sinh(s) gives
  // sinh(s)/s = sqrt(L0² - dz²)/dx, dz/L0 = tanh(μ) gives μ, and the end-1
  // slope is V1/H = sinh(μ - s).
  const double r = std::sqrt(std::max(l0 * l0 - dz * dz, 0x1p-1022)) / dx;
  const double s = sinh_ratio_root(r);
  const double h = w * dx / (2.0 * s);
  // atanh(q) = log((1 + q)/(1 - q))/2, without losing a small q to the 1.
  const double q = dz / l0;
  const double atanh_q = 0.5 * std::log1p(2.0 * q / (1.0 - q));
  return {h, h * std::sinh(atanh_q - s)};
}

// ---------------------------------------------------------------- damped Newton

namespace {

double residual_size(const CatenaryProjection& p, double dx, double dz) {
  return std::max(std::fabs(p.lx - dx), std::fabs(p.lz - dz));
}

// A point of the two-unknown Newton iteration with its projection.
struct Point {
  double a = 0.0;  // (H, V1) for the planar solve, (V1, L0) for the inverse
  double b = 0.0;
  CatenaryProjection p;
  double size = 0.0;  // the larger absolute residual component
};

struct Converged {
  Point point;
  std::uint64_t iterations = 0;
};

// The Newton loop both catenary solves share. `step(point)` gives the full
// step (da, db), or nothing when the 2x2 system cannot be trusted;
// `positive_b` says whether `b` (else `a`) must stay positive; `eval(a, b)`
// evaluates a trial point. Each step is first shortened until the guarded
// unknown stays positive, then halved until the residual decreases strictly
// or meets the tolerance, at most 40 trial points; when none does, a current
// point within `fallback` is taken as converged (rounding stalls the
// decrease there).
template <class Step, class Eval>
std::expected<Converged, CableError> damped_newton(const char* solver,
                                                   const CatenaryOptions& options, Point current,
                                                   double tolerance, double fallback,
                                                   bool positive_b, Step step, Eval eval) {
  const auto fail = [&](std::uint64_t count) {
    return std::unexpected(CableError{CableError::NotConverged{solver, count}});
  };
  if (current.size <= tolerance) return Converged{current, 0};
  std::uint64_t count = 0;
  while (true) {
    if (count == options.max_iter) return fail(options.max_iter);
    ++count;
    const std::optional<std::pair<double, double>> delta = step(current);
    if (!delta) return fail(count);
    const auto [da, db] = *delta;
    const double guarded = positive_b ? current.b : current.a;
    const double dg = positive_b ? db : da;
    double t = 1.0;
    while (guarded + t * dg <= 0.0) {
      t *= 0.5;
      if (t < 1e-300) return fail(count);
    }
    std::optional<Point> accepted;
    for (int trial = 0; trial < 40; ++trial) {
      Point next = eval(current.a + t * da, current.b + t * db);
      if (next.size < current.size || next.size <= tolerance) {
        accepted = next;
        break;
      }
      t *= 0.5;
    }
    if (!accepted) {
      if (current.size <= fallback) return Converged{current, count};
      return fail(count);
    }
    current = *accepted;
    if (current.size <= tolerance) return Converged{current, count};
  }
}

// NonFinite naming the first input, in the given order, that is NaN or infinite.
std::expected<void, CableError> check_finite(
    std::initializer_list<std::pair<const char*, double>> inputs) {
  for (const auto& [name, value] : inputs) {
    if (!std::isfinite(value)) return std::unexpected(CableError{CableError::NonFinite{name}});
  }
  return {};
}

}  // namespace

std::expected<CableEndForces, CableError> solve_catenary(const CatenaryOptions& options,
                                                         double dx, double dz, double l0,
                                                         double ea, double w) {
  using E = CableError;
  if (auto ok = check_finite({{"dx", dx}, {"dz", dz}, {"l0", l0}, {"ea", ea}, {"w", w}}); !ok) {
    return std::unexpected(ok.error());
  }
  if (ea <= 0.0) return std::unexpected(E{E::EaNotPositive{ea}});
  if (l0 <= 0.0) return std::unexpected(E{E::L0NotPositive{l0}});
  if (w < 0.0) return std::unexpected(E{E::NegativeWeight{w}});
  const double chord = std::hypot(dx, dz);
  const double scale = std::max(chord, l0);
  if (dx <= 1e-12 * scale) return std::unexpected(E{E::VerticalChord{dx, scale}});
  const double admissible = kAdmissibleStretch * l0;
  if (chord >= admissible) return std::unexpected(E{E::ChordTooLong{chord, admissible}});
  if (w == 0.0 && l0 >= chord) return std::unexpected(E{E::WeightlessSlack{chord, l0}});

  const auto eval = [&](double h, double v1) {
    Point pt{h, v1, projection(h, v1, l0, ea, w), 0.0};
    pt.size = residual_size(pt.p, dx, dz);
    return pt;
  };
  // F·(dH, dV1) = -r with the symmetric flexibility F, positive definite on
  // the taut branch.
  const auto step = [&](const Point& pt) -> std::optional<std::pair<double, double>> {
    const CatenaryProjection& p = pt.p;
    const double det = p.f_hh * p.f_vv - p.f_hv * p.f_hv;
    if (!(det > 0.0) || !std::isfinite(det)) return std::nullopt;
    const double rx = p.lx - dx;
    const double rz = p.lz - dz;
    return std::pair{-(p.f_vv * rx - p.f_hv * rz) / det, -(p.f_hh * rz - p.f_hv * rx) / det};
  };
  const auto [h0, v0] = initial_guess(dx, dz, l0, ea, w);
  auto done = damped_newton("catenary-newton", options, eval(h0, v0), options.tol * scale,
                            1e-11 * scale, false, step, eval);
  if (!done) return std::unexpected(std::move(done.error()));
  const Point& pt = done->point;
  return CableEndForces{pt.a, pt.b, l0, ea, w, dx, dz, done->iterations, CableRegime::Exact,
                        pt.p.taut_series, pt.size};
}

std::expected<CableEndForces, CableError> solve_catenary_l0(const CatenaryOptions& options,
                                                            double dx, double dz, double h,
                                                            double ea, double w) {
  using E = CableError;
  if (auto ok = check_finite({{"dx", dx}, {"dz", dz}, {"h", h}, {"ea", ea}, {"w", w}}); !ok) {
    return std::unexpected(ok.error());
  }
  if (ea <= 0.0) return std::unexpected(E{E::EaNotPositive{ea}});
  if (w < 0.0) return std::unexpected(E{E::NegativeWeight{w}});
  if (h <= 0.0) return std::unexpected(E{E::TargetNotPositive{h}});
  const double chord = std::hypot(dx, dz);
  if (dx <= 1e-12 * chord) return std::unexpected(E{E::VerticalChord{dx, chord}});

  // Start: the inextensible catenary z = (H/w)·cosh(w·x/H) + c through both
  // ends. With the half-angle s = w·dx/(2H) and the angle μ at mid-span,
  // dz = (2H/w)·sinh(s)·sinh(μ), so k = sinh(μ) = w·dz/(2H·sinh(s)); its length
  // is L = (2H/w)·sinh(s)·cosh(μ), its end-1 slope sinh(μ - s) and its
  // mid-span tension T = H·cosh(μ). L0 is L shortened by the stretch at T.
  // For a nearly weightless cable (s < 1e-8) it is the straight chord.
  const double half = w * dx / (2.0 * h);
  double length = chord;
  double v1 = h * dz / dx;
  double tension = h * chord / dx;
  if (half >= 1e-8) {
    const double k = w * dz / (2.0 * h * std::sinh(half));
    const double root = std::sqrt(1.0 + k * k);
    length = (2.0 * h / w) * std::sinh(half) * root;
    v1 = h * std::sinh(std::asinh(k) - half);
    tension = h * root;
  }
  const double l0_start = length / (1.0 + tension / ea);
  if (!(l0_start > 0.0) || !std::isfinite(l0_start) || !std::isfinite(v1)) {
    return std::unexpected(E{E::NotConverged{"catenary-l0-newton", 0}});
  }

  const auto eval = [&](double v, double l0) {
    Point pt{v, l0, projection(h, v, l0, ea, w), 0.0};
    pt.size = residual_size(pt.p, dx, dz);
    return pt;
  };
  // J·(dV1, dL0) = -r with the columns ∂(lx, lz)/∂V1 and ∂(lx, lz)/∂L0; J is
  // not symmetric and its determinant may have either sign.
  const auto step = [&](const Point& pt) -> std::optional<std::pair<double, double>> {
    const CatenaryProjection& p = pt.p;
    const double det = p.f_hv * p.dlz_dl0 - p.dlx_dl0 * p.f_vv;
    if (det == 0.0 || !std::isfinite(det)) return std::nullopt;
    const double rx = p.lx - dx;
    const double rz = p.lz - dz;
    return std::pair{-(p.dlz_dl0 * rx - p.dlx_dl0 * rz) / det, -(p.f_hv * rz - p.f_vv * rx) / det};
  };
  const double tolerance = options.tol * std::max(chord, l0_start);
  auto done = damped_newton("catenary-l0-newton", options, eval(v1, l0_start), tolerance,
                            1e-11 * chord, true, step, eval);
  if (!done) return std::unexpected(std::move(done.error()));
  const Point& pt = done->point;
  const double admissible = kAdmissibleStretch * pt.b;
  if (chord >= admissible) return std::unexpected(E{E::ChordTooLong{chord, admissible}});
  return CableEndForces{h, pt.a, pt.b, ea, w, dx, dz, done->iterations, CableRegime::Exact,
                        pt.p.taut_series, pt.size};
}

}  // namespace welv_cable
