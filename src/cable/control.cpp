// Tension control.
//
// On the taut branch the tension of a cable between fixed ends falls as its
// unstrained length grows: the search starts short, at a mean strain of 4.5 %
// (L0 = chord/1.045), lengthens by 5 % steps until the tension falls to the
// target, and closes in on the root with Brent's method. Past the lowest
// point of a heavy cable the tension rises again with L0 (the sag branch);
// a rise before the target is reached means the target lies below the
// self-weight floor.
#include "cable/control.hpp"

#include <algorithm>
#include <cmath>

namespace welv_cable {

namespace {

double measured(TensionTarget::Kind kind, const CableEndForces& f) {
  switch (kind) {
    case TensionTarget::Kind::H:
      return f.h;
    case TensionTarget::Kind::T1:
      return f.t1();
    case TensionTarget::Kind::T2:
      return f.t2();
  }
  return f.h;
}

// Length factors of the widening: 1.05^j for j = 1 .. 60.
constexpr double kWidening = 1.05;
constexpr int kWideningSteps = 60;

}  // namespace

std::expected<std::pair<double, CableEndForces>, CableError> solve_tension_control(
    const TensionTarget& target, const CatenaryOptions& options, double dx, double dz,
    double ea, double w) {
  using E = CableError;
  using Result = std::expected<std::pair<double, CableEndForces>, CableError>;
  if (!std::isfinite(target.value)) return std::unexpected(E{E::NonFinite{"target tension"}});
  if (target.value <= 0.0) return std::unexpected(E{E::TargetNotPositive{target.value}});

  const auto solve = [&](double l0) {
    return solve_catenary(options, dx, dz, l0, ea, w);
  };
  // The result at L0: the length with the cable solved there.
  const auto finish = [&](double l0) -> Result {
    auto f = solve(l0);
    if (!f) return std::unexpected(std::move(f.error()));
    return std::pair{l0, *f};
  };

  const double chord = std::hypot(dx, dz);
  const double shortest = chord / 1.045;
  auto first = solve(shortest);
  if (!first) return std::unexpected(std::move(first.error()));
  const double g_first = measured(target.kind, *first) - target.value;
  if (g_first < 0.0) return std::unexpected(E{E::BracketFailed{shortest, shortest}});

  if (w == 0.0) {
    // A weightless cable is a straight elastic bar: chord = L0·(1 + T/EA) with
    // one tension T along it, and H = T·dx/chord. Its root lies in
    // [shortest, chord), but the widening would step past the chord into the
    // slack cable the planar solve refuses.
    const double t =
        target.kind == TensionTarget::Kind::H ? target.value * chord / dx : target.value;
    return finish(chord * ea / (ea + t));
  }

  // Widening: g(L0) = measured - target is >= 0 at the shortest length.
  double lo = shortest;
  double g_lo = g_first;
  double hi = shortest;
  double g_hi = g_first;
  bool bracketed = false;
  for (int j = 1; j <= kWideningSteps; ++j) {
    hi = shortest * std::pow(kWidening, j);
    auto f = solve(hi);
    if (!f) return std::unexpected(std::move(f.error()));
    g_hi = measured(target.kind, *f) - target.value;
    if (g_hi <= 0.0) {
      bracketed = true;
      break;
    }
    if (g_hi > g_lo) return std::unexpected(E{E::BracketFailed{lo, hi}});
    lo = hi;
    g_lo = g_hi;
  }
  if (!bracketed) {
    return std::unexpected(
        E{E::BracketFailed{shortest, std::pow(kWidening, kWideningSteps) * shortest}});
  }

  // Brent's method on [lo, hi]: b is the best estimate, c the contrapoint
  // (g(b) and g(c) of opposite signs), a the previous b; d is the last step
  // and e the one before. Inverse quadratic (or secant) interpolation is taken
  // when it falls well inside the bracket and shrinks faster than bisection
  // did two steps back; otherwise the step bisects.
  double a = lo;
  double fa = g_lo;
  double b = hi;
  double fb = g_hi;
  double c = b;
  double fc = fb;
  double d = b - a;
  double e = d;
  for (std::uint64_t iter = 0; iter < options.brent_max_iter; ++iter) {
    if ((fb > 0.0 && fc > 0.0) || (fb < 0.0 && fc < 0.0)) {
      c = a;
      fc = fa;
      d = b - a;
      e = d;
    }
    if (std::fabs(fc) < std::fabs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    const double tol1 = 2.0 * 0x1p-52 * std::fabs(b) + options.brent_tol * chord / 2.0;
    const double xm = (c - b) / 2.0;
    if (std::fabs(xm) <= tol1 || fb == 0.0) return finish(b);
    if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
      const double s = fb / fa;
      double p = 0.0;
      double q = 0.0;
      if (a == c) {
        p = 2.0 * xm * s;  // secant
        q = 1.0 - s;
      } else {
        const double qa = fa / fc;  // inverse quadratic through a, b, c
        const double r = fb / fc;
        p = s * (2.0 * xm * qa * (qa - r) - (b - a) * (r - 1.0));
        q = (qa - 1.0) * (r - 1.0) * (s - 1.0);
      }
      if (p > 0.0) q = -q;
      p = std::fabs(p);
      if (2.0 * p < std::min(3.0 * xm * q - std::fabs(tol1 * q), std::fabs(e * q))) {
        e = d;
        d = p / q;
      } else {
        d = xm;
        e = d;
      }
    } else {
      d = xm;
      e = d;
    }
    a = b;
    fa = fb;
    b += std::fabs(d) > tol1 ? d : std::copysign(tol1, xm);
    auto f = solve(b);
    if (!f) return std::unexpected(std::move(f.error()));
    fb = measured(target.kind, *f) - target.value;
  }
  return std::unexpected(E{E::NotConverged{"brent-tension-control", options.brent_max_iter}});
}

}  // namespace welv_cable
