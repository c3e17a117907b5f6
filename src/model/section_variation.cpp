#include "model/section_variation.hpp"

#include <cmath>
#include <optional>

namespace welv_model {

namespace {

double linear(double p_or, double p_ex, double xi) { return (p_ex - p_or) * xi + p_or; }

// Inertia about the axis orthogonal to a linearly varying height: I ~ h^3, so the cube root of
// I is interpolated linearly.
double cube_law(double p_or, double p_ex, double xi) {
  const double c0 = std::cbrt(p_or);
  const double c = (std::cbrt(p_ex) - c0) * xi + c0;
  return c * c * c;
}

// Parabolic section: the reciprocal of the property is the quadratic through the three stations.
double reciprocal_parabola(double p_or, double p_mi, double p_ex, double xi) {
  // A property that is zero at every station (an inertia the structure option does not use)
  // stays zero instead of turning into inf - inf.
  if (p_or == 0.0 && p_mi == 0.0 && p_ex == 0.0) return 0.0;
  const double f0 = 1.0 / p_or;
  const double fm = 1.0 / p_mi;
  const double f1 = 1.0 / p_ex;
  const double p = f0 + (4.0 * fm - f1 - 3.0 * f0) * xi + 2.0 * (f0 + f1 - 2.0 * fm) * xi * xi;
  return 1.0 / p;
}

Props at_var_lin(const VarLinSection& s, double xi) {
  Props p;
  p.sx = linear(s.or_.sx, s.ex.sx, xi);
  p.ix = linear(s.or_.ix, s.ex.ix, xi);
  const bool height_along_z = s.axis == 'z' || s.axis == 'Z';
  if (height_along_z) {
    p.iy = cube_law(s.or_.iy, s.ex.iy, xi);
    p.iz = linear(s.or_.iz, s.ex.iz, xi);
  } else {
    p.iz = cube_law(s.or_.iz, s.ex.iz, xi);
    p.iy = linear(s.or_.iy, s.ex.iy, xi);
  }
  if (s.or_.sy && s.ex.sy) p.sy = linear(*s.or_.sy, *s.ex.sy, xi);
  if (s.or_.sz && s.ex.sz) p.sz = linear(*s.or_.sz, *s.ex.sz, xi);
  return p;
}

Props at_var_para(const VarParaSection& s, double xi) {
  Props p;
  p.sx = reciprocal_parabola(s.or_.sx, s.mi.sx, s.ex.sx, xi);
  p.ix = reciprocal_parabola(s.or_.ix, s.mi.ix, s.ex.ix, xi);
  p.iy = reciprocal_parabola(s.or_.iy, s.mi.iy, s.ex.iy, xi);
  p.iz = reciprocal_parabola(s.or_.iz, s.mi.iz, s.ex.iz, xi);
  if (s.or_.sy && s.mi.sy && s.ex.sy) p.sy = reciprocal_parabola(*s.or_.sy, *s.mi.sy, *s.ex.sy, xi);
  if (s.or_.sz && s.mi.sz && s.ex.sz) p.sz = reciprocal_parabola(*s.or_.sz, *s.mi.sz, *s.ex.sz, xi);
  return p;
}

double clamp_unit(double xi) {
  if (xi < 0.0) return 0.0;
  if (xi > 1.0) return 1.0;
  return xi;  // NaN falls through unchanged
}

}  // namespace

Props props_at(const SectionKind& kind, double xi) {
  struct Visitor {
    double xi;
    Props operator()(const ConstantSection& s) const { return s.props; }
    Props operator()(const VarLinSection& s) const { return at_var_lin(s, xi); }
    Props operator()(const VarParaSection& s) const { return at_var_para(s, xi); }
  };
  return std::visit(Visitor{xi}, kind);
}

ContrgRow ContrgVariation::at(double xi) const {
  struct Visitor {
    double t;
    ContrgRow operator()(const Constant& v) const { return v.row; }
    ContrgRow operator()(const Linear& v) const {
      ContrgRow r{};
      for (std::size_t k = 0; k < r.size(); ++k) r[k] = (v.ex[k] - v.or_[k]) * t + v.or_[k];
      return r;
    }
    ContrgRow operator()(const Parabolic& v) const {
      ContrgRow r{};
      for (std::size_t k = 0; k < r.size(); ++k) {
        const double o = v.or_[k], m = v.mi[k], e = v.ex[k];
        r[k] = o + (4.0 * m - e - 3.0 * o) * t + (2.0 * o + 2.0 * e - 4.0 * m) * t * t;
      }
      return r;
    }
  };
  // Constant ignores xi, so clamping it first is harmless.
  return std::visit(Visitor{clamp_unit(xi)}, kind);
}

}  // namespace welv_model
