// Internal forces and displacements along a bar from its stored end values.
//
// The end values carry everything that happened at the ends; between the ends
// the distributed span load (its polynomial coefficients) and the concentrated
// span loads add their exact contributions. The end-shear imbalance is first
// treated as if it were spread uniformly (exact for a uniform load); the
// polynomial terms and the point-load terms then add the difference between
// the true load shape and that uniform spread.

#include <cmath>
#include <limits>

#include "elements/bar_forces.hpp"

namespace welv_elements {

namespace {

// Whether the origin-side part of the bar cut at xi contains a point load at b.
// At the load's own abscissa the origin-side value is taken, except at the
// extremity itself, so that the ends read exactly their stored end forces.
double passed(double xi, double b) { return (xi > b || (xi == 1.0 && b == 1.0)) ? 1.0 : 0.0; }

// Macaulay bracket <xi - b>.
double macaulay(double xi, double b) { return xi > b ? xi - b : 0.0; }

// Moment of a unit point load at b, minus the moment the uniform spread of the
// same load gives (per unit load and length).
double point_moment_shape(double xi, double b) {
  return macaulay(xi, b) - xi * (1.0 - b) + xi * (1.0 - xi) / 2.0;
}

// Clamped-clamped deflection of a unit point load at b, in units of L^3 / (6 EI),
// and its derivative with respect to xi.
struct Shape {
  double value;
  double slope;
};

Shape clamped_point_deflection(double xi, double b) {
  const double bb = 1.0 - b;
  if (xi <= b) {
    return {bb * bb * xi * xi * (3.0 * b - (1.0 + 2.0 * b) * xi),
            bb * bb * (6.0 * b * xi - 3.0 * (1.0 + 2.0 * b) * xi * xi)};
  }
  const double eta = 1.0 - xi;
  return {b * b * eta * eta * (3.0 * bb - (1.0 + 2.0 * bb) * eta),
          -b * b * (6.0 * bb * eta - 3.0 * (1.0 + 2.0 * bb) * eta * eta)};
}

// Accumulates the terms of one bending plane: `disp` is the transverse
// displacement, `rot` the section rotation, which is +slope (rz, x-y plane) or
// -slope (ry, x-z plane) as `rot_sign` says.
struct PlaneTerms {
  double& disp;
  double& rot;
  double rot_sign;
  void add(double dv, double slope) const {
    disp += dv;
    if (rot_sign > 0) {
      rot += slope;
    } else {
      rot -= slope;
    }
  }
};

// Deflection and slope (d/dx) added in one bending plane by the span loads
// between the ends, beyond the Hermite interpolation of the end values.
// `axis`: 1 (y, inertia iz) or 2 (z, inertia iy).
void add_bending(const BarForces& bf, std::size_t axis, double ei, double xi, PlaneTerms out) {
  if (ei == 0.0) return;
  const double l = bf.length;
  const double a = 1.0 - xi;
  const auto& row = bf.span_load[axis];
  const double total = -(bf.f_local[axis] + bf.f_local[6 + axis]);
  // The whole transverse load spread uniformly: clamped-clamped parabola.
  const double b_unif = total * l * l * l / (24.0 * ei);
  out.add(b_unif * xi * xi * a * a, b_unif * 2.0 * xi * a * (1.0 - 2.0 * xi) / l);
  const double c1 = row[1];
  const double c2 = row[2];
  if (c1 != 0.0 || c2 != 0.0) {
    const double x2 = xi * xi, x3 = x2 * xi, x4 = x3 * xi, x5 = x4 * xi, x6 = x5 * xi;
    const double q1 = x3 / 60.0 - x4 / 48.0 + x5 / 120.0 - x2 / 240.0;
    const double q2 = x3 / 60.0 - x4 / 72.0 + x6 / 360.0 - x2 / 180.0;
    const double dq1 = x2 / 20.0 - x3 / 12.0 + x4 / 24.0 - xi / 120.0;
    const double dq2 = x2 / 20.0 - x3 / 18.0 + x5 / 60.0 - xi / 90.0;
    out.add(l * l * l * l / ei * (c1 * q1 + c2 * q2), l * l * l / ei * (c1 * dq1 + c2 * dq2));
  }
  for (const SpanPointLoad& pl : bf.point_loads) {
    const double p = pl.p[axis];
    if (p == 0.0) continue;
    const Shape s = clamped_point_deflection(xi, pl.at);
    // Replace this load's share of the uniform spread by its own shape.
    out.add(p * l * l * l / (6.0 * ei) * s.value - p * l * l * l / (24.0 * ei) * xi * xi * a * a,
            p * l * l / (6.0 * ei) * s.slope -
                p * l * l / (24.0 * ei) * 2.0 * xi * a * (1.0 - 2.0 * xi));
  }
}

// Shear deflection and its slope in one plane: the integral of the internal
// shear force over G A_s, less the cubic that makes it vanish at the far end.
void add_shear(const BarForces& bf, std::size_t axis, double gas, double xi, PlaneTerms out) {
  if (gas == 0.0) return;
  const double l = bf.length;
  const double a = 1.0 - xi;
  const double t1 = bf.f_local[axis];
  const double t2 = bf.f_local[6 + axis];
  const double h3 = 3.0 * xi * xi - 2.0 * xi * xi * xi;
  const double s = (t2 - t1) * l / (2.0 * gas);
  out.add((t2 * xi * xi / 2.0 - t1 * (xi - xi * xi / 2.0)) * l / gas - h3 * s,
          (xi * t2 - a * t1) / gas - 6.0 * xi * a * s / l);
  // A point load makes the shear a step instead of the linear interpolation.
  for (const SpanPointLoad& pl : bf.point_loads) {
    const double p = pl.p[axis];
    if (p == 0.0) continue;
    const double b = pl.at;
    out.add(-p * l / gas * (macaulay(xi, b) - xi * xi / 2.0 - h3 * (0.5 - b)),
            -p / gas * (passed(xi, b) - xi - 6.0 * xi * a * (0.5 - b)));
  }
}

}  // namespace

double BarForces::force_at(std::size_t component, double xi) const {
  const double a = 1.0 - xi;
  const double l = length;
  const auto& f = f_local;
  const double e0 = (xi * xi * xi - xi) / 6.0 - (xi * xi - xi) / 4.0;
  const double e1 = (xi * xi * xi * xi - xi) / 12.0 - (xi * xi - xi) / 6.0;
  switch (component) {
    case 0:
    case 1:
    case 2: {
      const auto& row = span_load[component];
      double v = xi * f[6 + component] - a * f[component];
      if (row[1] != 0.0 || row[2] != 0.0) {
        v -= l * ((xi * xi - xi) * row[1] / 2.0 + (xi * xi * xi - xi) * row[2] / 3.0);
      }
      for (const SpanPointLoad& pl : point_loads) {
        v -= pl.p[component] * (passed(xi, pl.at) - xi);
      }
      return v;
    }
    case 3:
      return -f[3];
    case 4: {
      const auto& row = span_load[2];
      double v = xi * f[10] - a * f[4] + l * xi * a * (-f[2] - f[8]) / 2.0;
      if (row[1] != 0.0 || row[2] != 0.0) v -= l * l * (e0 * row[1] + e1 * row[2]);
      for (const SpanPointLoad& pl : point_loads) {
        v -= l * pl.p[2] * point_moment_shape(xi, pl.at);
      }
      return v;
    }
    case 5: {
      const auto& row = span_load[1];
      double v = xi * f[11] - a * f[5] - l * xi * a * (-f[1] - f[7]) / 2.0;
      if (row[1] != 0.0 || row[2] != 0.0) v += l * l * (e0 * row[1] + e1 * row[2]);
      for (const SpanPointLoad& pl : point_loads) {
        v += l * pl.p[1] * point_moment_shape(xi, pl.at);
      }
      return v;
    }
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

std::array<double, 6> BarForces::forces_at(double xi) const {
  std::array<double, 6> out{};
  for (std::size_t k = 0; k < 6; ++k) out[k] = force_at(k, xi);
  return out;
}

std::array<double, 6> BarForces::local_disp_at(double xi) const {
  const double a = 1.0 - xi;
  const double l = length;
  const auto& d = d_local;
  const double x2 = xi * xi, x3 = x2 * xi;
  const double h1 = 1.0 - 3.0 * x2 + 2.0 * x3;
  const double h2 = xi - 2.0 * x2 + x3;
  const double h3 = 3.0 * x2 - 2.0 * x3;
  const double h4 = x3 - x2;
  const double dh1 = 6.0 * x2 - 6.0 * xi;
  const double dh2 = 1.0 - 4.0 * xi + 3.0 * x2;
  const double dh3 = 6.0 * xi - 6.0 * x2;
  const double dh4 = 3.0 * x2 - 2.0 * xi;

  double dx = a * d[0] + xi * d[6];
  double rx = a * d[3] + xi * d[9];
  double dy = h1 * d[1] + l * h2 * d[5] + h3 * d[7] + l * h4 * d[11];
  double rz = (dh1 * d[1] + l * dh2 * d[5] + dh3 * d[7] + l * dh4 * d[11]) / l;
  double dz = h1 * d[2] - l * h2 * d[4] + h3 * d[8] - l * h4 * d[10];
  double ry = -(dh1 * d[2] - l * dh2 * d[4] + dh3 * d[8] - l * dh4 * d[10]) / l;

  // rz = +dv/dx in the x-y plane; ry = -dw/dx in the x-z plane.
  add_bending(*this, 1, eiz, xi, PlaneTerms{dy, rz, +1.0});
  add_bending(*this, 2, eiy, xi, PlaneTerms{dz, ry, -1.0});
  add_shear(*this, 1, gasy, xi, PlaneTerms{dy, rz, +1.0});
  add_shear(*this, 2, gasz, xi, PlaneTerms{dz, ry, -1.0});
  return {dx, dy, dz, rx, ry, rz};
}

}  // namespace welv_elements
