#include "elements/beam_loads.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "common/overloaded.hpp"
#include "elements/bar_forces.hpp"
#include "elements/gauss.hpp"
#include "elements/load_actions.hpp"
#include "model/section_variation.hpp"

namespace welv_elements {

using welv_model::V3;
using welv_model::V4;

namespace {

// Axial, torsional and bending rigidities of a section.
struct Rigidity {
  double ea = 0.0;
  double gj = 0.0;
  double eiy = 0.0;  // x-z plane
  double eiz = 0.0;  // x-y plane
};

Rigidity rigidity(double e, double g, const welv_model::Props& p) {
  return Rigidity{e * p.sx, g * p.ix, e * p.iy, e * p.iz};
}

Rigidity mid_rigidity(const Beam& b) {
  return Rigidity{b.e * b.sx, b.g * b.ix, b.e * b.iy, b.e * b.iz};
}

bool is_constant(const Beam& b) {
  return std::holds_alternative<welv_model::ConstantSection>(*b.section_kind);
}

Vec3d vec3(const V3& v) { return Vec3d(v[0], v[1], v[2]); }

// --- Span loads (local densities per unit length) ------------------------------------------

Vec12 uniform_local_load(const Vec3d& q, double l) {
  Vec12 f = Vec12::Zero();
  const double half = l / 2.0;
  const double m = l * l / 12.0;
  f[0] = q.x() * half;
  f[1] = q.y() * half;
  f[2] = q.z() * half;
  f[4] = -q.z() * m;
  f[5] = q.y() * m;
  f[6] = q.x() * half;
  f[7] = q.y() * half;
  f[8] = q.z() * half;
  f[10] = q.z() * m;
  f[11] = -q.y() * m;
  return f;
}

Vec12 linear_local_load(const Vec3d& q1, const Vec3d& q2, double l) {
  Vec12 f = Vec12::Zero();
  const double l2 = l * l;
  f[0] = l * (2.0 * q1.x() + q2.x()) / 6.0;
  f[6] = l * (q1.x() + 2.0 * q2.x()) / 6.0;
  f[1] = l * (7.0 * q1.y() + 3.0 * q2.y()) / 20.0;
  f[2] = l * (7.0 * q1.z() + 3.0 * q2.z()) / 20.0;
  f[7] = l * (3.0 * q1.y() + 7.0 * q2.y()) / 20.0;
  f[8] = l * (3.0 * q1.z() + 7.0 * q2.z()) / 20.0;
  f[5] = l2 * (3.0 * q1.y() + 2.0 * q2.y()) / 60.0;
  f[4] = -l2 * (3.0 * q1.z() + 2.0 * q2.z()) / 60.0;
  f[11] = -l2 * (2.0 * q1.y() + 3.0 * q2.y()) / 60.0;
  f[10] = l2 * (2.0 * q1.z() + 3.0 * q2.z()) / 60.0;
  return f;
}

Vec12 concentrated_local_load(const Vec3d& p, double a, double l) {
  Vec12 f = Vec12::Zero();
  const double b = 1.0 - a;
  const double h1 = 1.0 - 3.0 * a * a + 2.0 * a * a * a;
  const double h3 = 3.0 * a * a - 2.0 * a * a * a;
  const double m1 = l * a * b * b;
  const double m2 = l * a * a * b;
  f[0] = p.x() * b;
  f[6] = p.x() * a;
  f[1] = p.y() * h1;
  f[2] = p.z() * h1;
  f[7] = p.y() * h3;
  f[8] = p.z() * h3;
  f[5] = p.y() * m1;
  f[4] = -p.z() * m1;
  f[11] = -p.y() * m2;
  f[10] = p.z() * m2;
  return f;
}

// --- Imposed deformations ---------------------------------------------------------------------

// Generalised strains (eps, kappa_x, kappa_y, kappa_z).
using Strain = V4;

Strain lerp(const Strain& a, const Strain& b, double t) {
  Strain s;
  for (int k = 0; k < 4; ++k) s[k] = a[k] + t * (b[k] - a[k]);
  return s;
}

Strain quadratic(const Strain& s0, const Strain& sm, const Strain& s1, double xi) {
  const double n0 = (1.0 - xi) * (1.0 - 2.0 * xi);
  const double nm = 4.0 * xi * (1.0 - xi);
  const double n1 = xi * (2.0 * xi - 1.0);
  Strain s;
  for (int k = 0; k < 4; ++k) s[k] = s0[k] * n0 + sm[k] * nm + s1[k] * n1;
  return s;
}

// Adds w (in units of xi) times the integrand B(xi)^T D d L at xi.
void add_strain_integrand(Vec12& f, double xi, double w, const Rigidity& r, const Strain& d,
                          double l) {
  const double n = r.ea * d[0];
  const double t = r.gj * d[1];
  const double my = r.eiy * d[2];
  const double mz = r.eiz * d[3];
  f[0] += w * -n;
  f[6] += w * n;
  f[3] += w * -t;
  f[9] += w * t;
  f[1] += w * (mz * (12.0 * xi - 6.0) / l);
  f[5] += w * (mz * (6.0 * xi - 4.0));
  f[7] += w * (mz * (6.0 - 12.0 * xi) / l);
  f[11] += w * (mz * (6.0 * xi - 2.0));
  f[2] += w * (my * (12.0 * xi - 6.0) / l);
  f[4] += w * (my * (4.0 - 6.0 * xi));
  f[8] += w * (my * (6.0 - 12.0 * xi) / l);
  f[10] += w * (my * (2.0 - 6.0 * xi));
}

// A uniform strain over the whole bar.
Vec12 uniform_strain_load(const Beam& b, const Strain& d) {
  Vec12 f = Vec12::Zero();
  if (is_constant(b)) {
    const Rigidity r = mid_rigidity(b);
    f[0] = -r.ea * d[0];
    f[3] = -r.gj * d[1];
    f[4] = r.eiy * d[2];
    f[5] = -r.eiz * d[3];
    f[6] = -f[0];
    f[9] = -f[3];
    f[10] = -f[4];
    f[11] = -f[5];
    return f;
  }
  // A varying inertia makes shear terms appear: integrate.
  for (std::size_t i = 0; i < kGauss8Nodes.size(); ++i) {
    const double xi = kGauss8Nodes[i];
    const Rigidity r = rigidity(b.e, b.g, welv_model::props_at(*b.section_kind, xi));
    add_strain_integrand(f, xi, kGauss8Weights[i], r, d, b.length);
  }
  return f;
}

Vec12 linear_strain_load(const Beam& b, const welv_model::ImposedStrainLinear& s) {
  Vec12 f = Vec12::Zero();
  const double c1 = std::clamp(s.x1, 0.0, 1.0);
  const double c2 = std::clamp(s.x2, 0.0, 1.0);
  const double a = std::min(c1, c2);
  const double e = std::max(c1, c2);
  if ((e - a) * b.length <= 0.0) return f;
  // The line runs through (x1, e1) and (x2, e2), whatever part of it lies on the bar.
  auto strain_at = [&](double xi) { return lerp(s.e1, s.e2, (xi - s.x1) / (s.x2 - s.x1)); };
  if (is_constant(b)) {
    // Two Gauss points integrate the (quadratic) integrand exactly.
    const Rigidity r = mid_rigidity(b);
    const double w = (e - a) / 2.0;
    for (double g : {0.21132486540518708, 0.7886751345948129}) {
      const double xi = a + (e - a) * g;
      add_strain_integrand(f, xi, w, r, strain_at(xi), b.length);
    }
    return f;
  }
  for (std::size_t i = 0; i < kGauss8Nodes.size(); ++i) {
    const double xi = a + (e - a) * kGauss8Nodes[i];
    const Rigidity r = rigidity(b.e, b.g, welv_model::props_at(*b.section_kind, xi));
    add_strain_integrand(f, xi, (e - a) * kGauss8Weights[i], r, strain_at(xi),
                         b.length);
  }
  return f;
}

Vec12 parabolic_strain_load(const Beam& b, const welv_model::ImposedStrainParabolic& s) {
  Vec12 f = Vec12::Zero();
  if (is_constant(b)) {
    const Rigidity r = mid_rigidity(b);
    const Strain& d0 = s.e0;
    const Strain& dm = s.emid;
    const Strain& d1 = s.e1;
    const double l = b.length;
    const double n = r.ea * (d0[0] + 4.0 * dm[0] + d1[0]) / 6.0;
    const double t = r.gj * (d0[1] + 4.0 * dm[1] + d1[1]) / 6.0;
    f[0] = -n;
    f[6] = n;
    f[3] = -t;
    f[9] = t;
    f[1] = r.eiz * (d1[3] - d0[3]) / l;
    f[5] = r.eiz * (-2.0 * d0[3] - 2.0 * dm[3] + d1[3]) / 3.0;
    f[7] = r.eiz * (d0[3] - d1[3]) / l;
    f[11] = r.eiz * (-d0[3] + 2.0 * dm[3] + 2.0 * d1[3]) / 3.0;
    f[2] = r.eiy * (d1[2] - d0[2]) / l;
    f[4] = r.eiy * (2.0 * d0[2] + 2.0 * dm[2] - d1[2]) / 3.0;
    f[8] = r.eiy * (d0[2] - d1[2]) / l;
    f[10] = r.eiy * (d0[2] - 2.0 * dm[2] - 2.0 * d1[2]) / 3.0;
    return f;
  }
  for (std::size_t i = 0; i < kGauss8Nodes.size(); ++i) {
    const double xi = kGauss8Nodes[i];
    const Rigidity r = rigidity(b.e, b.g, welv_model::props_at(*b.section_kind, xi));
    add_strain_integrand(f, xi, kGauss8Weights[i], r,
                         quadratic(s.e0, s.emid, s.e1, xi), b.length);
  }
  return f;
}

// Rigidities at one section of the bar (the stored ones for a constant section).
Rigidity rigidity_at(const Beam& b, double xi) {
  if (is_constant(b)) return mid_rigidity(b);
  return rigidity(b.e, b.g, welv_model::props_at(*b.section_kind, xi));
}

Vec12 dislocation_load(const Beam& b, const welv_model::Dislocation& d) {
  const double xi = std::clamp(d.at, 0.0, 1.0);
  const Rigidity r = rigidity_at(b, xi);
  const double l = b.length;
  const double l2 = l * l;
  const double gap = d.jump[0];
  const double twist = d.jump[1];
  const double s = d.jump[2];  // rotation about y
  const double rz = d.jump[3];  // rotation about z
  Vec12 f = Vec12::Zero();
  f[0] = -r.ea * gap / l;
  f[6] = r.ea * gap / l;
  f[3] = -r.gj * twist / l;
  f[9] = r.gj * twist / l;
  f[1] = r.eiz * rz * (12.0 * xi - 6.0) / l2;
  f[5] = r.eiz * rz * (6.0 * xi - 4.0) / l;
  f[7] = r.eiz * rz * (6.0 - 12.0 * xi) / l2;
  f[11] = r.eiz * rz * (6.0 * xi - 2.0) / l;
  f[2] = r.eiy * s * (12.0 * xi - 6.0) / l2;
  f[4] = r.eiy * s * (4.0 - 6.0 * xi) / l;
  f[8] = r.eiy * s * (6.0 - 12.0 * xi) / l2;
  f[10] = r.eiy * s * (2.0 - 6.0 * xi) / l;
  return f;
}

Vec12 shear_dislocation_load(const Beam& b, const welv_model::ShearDislocation& d) {
  const Rigidity r = rigidity_at(b, std::clamp(d.at, 0.0, 1.0));
  const double l = b.length;
  const double l2 = l * l;
  const double l3 = l2 * l;
  Vec12 f = Vec12::Zero();
  f[1] = 12.0 * r.eiz * d.vy / l3;
  f[2] = 12.0 * r.eiy * d.vz / l3;
  f[4] = -6.0 * r.eiy * d.vz / l2;
  f[5] = 6.0 * r.eiz * d.vy / l2;
  f[7] = -12.0 * r.eiz * d.vy / l3;
  f[8] = -12.0 * r.eiy * d.vz / l3;
  f[10] = -6.0 * r.eiy * d.vz / l2;
  f[11] = 6.0 * r.eiz * d.vy / l2;
  return f;
}

// --- Span polynomials -------------------------------------------------------------------------

// The parabola through w0, wm, w1 at xi = 0, 0.5, 1.
SpanLoadRows parabola_rows(const Vec3d& w0, const Vec3d& wm, const Vec3d& w1) {
  SpanLoadRows rows{};
  for (int a = 0; a < 3; ++a) {
    rows[a][0] = w0[a];
    rows[a][1] = 4.0 * wm[a] - 3.0 * w0[a] - w1[a];
    rows[a][2] = 2.0 * (w0[a] + w1[a]) - 4.0 * wm[a];
  }
  return rows;
}

// The line through w0 at xi = 0 and w1 at xi = 1.
SpanLoadRows line_rows(const Vec3d& w0, const Vec3d& w1) {
  SpanLoadRows rows{};
  for (int a = 0; a < 3; ++a) {
    rows[a][0] = w0[a];
    rows[a][1] = w1[a] - w0[a];
  }
  return rows;
}

SpanLoadRows constant_rows(const Vec3d& w) {
  SpanLoadRows rows{};
  for (int a = 0; a < 3; ++a) rows[a][0] = w[a];
  return rows;
}

// Self weight of one beam: rho A(xi) times the gravity vector in local axes, linear or parabolic
// along a varying section (its area at the section's stations), uniform otherwise.
SpanAction self_weight_action(const Beam& b, const Vec3d& gravity) {
  const Vec3d g_local = b.frame * gravity;
  const auto& kind = *b.section_kind;
  SpanAction out;
  if (std::holds_alternative<welv_model::VarLinSection>(kind)) {
    const Vec3d q0 = b.rho * welv_model::props_at(kind, 0.0).sx * g_local;
    const Vec3d q1 = b.rho * welv_model::props_at(kind, 1.0).sx * g_local;
    out.fixed_end = linear_local_load(q0, q1, b.length);
    out.distributed = line_rows(q0, q1);
  } else if (std::holds_alternative<welv_model::VarParaSection>(kind)) {
    const Vec3d q0 = b.rho * welv_model::props_at(kind, 0.0).sx * g_local;
    const Vec3d qm = b.rho * welv_model::props_at(kind, 0.5).sx * g_local;
    const Vec3d q1 = b.rho * welv_model::props_at(kind, 1.0).sx * g_local;
    out.fixed_end = parabolic_local_load(q0, qm, q1, b.length);
    out.distributed = parabola_rows(q0, qm, q1);
  } else {
    const Vec3d q = b.rho * b.sx * g_local;
    out.fixed_end = uniform_local_load(q, b.length);
    out.distributed = constant_rows(q);
  }
  return out;
}

SpanAction deformation(Vec12 fixed_end) {
  SpanAction out;
  out.fixed_end = fixed_end;
  return out;
}

}  // namespace

SpanAction uniform_span_action(const Beam& b, const Vec3d& q) {
  SpanAction out;
  out.fixed_end = uniform_local_load(q, b.length);
  out.distributed = constant_rows(q);
  return out;
}

std::optional<SpanAction> span_action(const Beam& b, const welv_model::Load& load) {
  using R = std::optional<SpanAction>;
  return std::visit(
      welv_common::Overloaded{
          [](const welv_model::NodalForce&) -> R { return std::nullopt; },
          [](const welv_model::SupportDisp&) -> R { return std::nullopt; },
          [&](const welv_model::BarUniform& l) -> R {
            return uniform_span_action(b, to_local_load({l.wx, l.wy, l.wz}, l.frame, b.frame));
          },
          [&](const welv_model::BarLinear& l) -> R {
            const Vec3d q1 = to_local_load(l.w1, l.frame, b.frame);
            const Vec3d q2 = to_local_load(l.w2, l.frame, b.frame);
            SpanAction out;
            out.fixed_end = linear_local_load(q1, q2, b.length);
            out.distributed = line_rows(q1, q2);
            return out;
          },
          [&](const welv_model::BarParabolic& l) -> R {
            const Vec3d q0 = to_local_load(l.w0, l.frame, b.frame);
            const Vec3d qm = to_local_load(l.wm, l.frame, b.frame);
            const Vec3d q1 = to_local_load(l.w1, l.frame, b.frame);
            SpanAction out;
            out.fixed_end = parabolic_local_load(q0, qm, q1, b.length);
            out.distributed = parabola_rows(q0, qm, q1);
            return out;
          },
          [&](const welv_model::BarConcentrated& l) -> R {
            const Vec3d p = to_local_load({l.fx, l.fy, l.fz}, l.frame, b.frame);
            SpanAction out;
            out.fixed_end = concentrated_local_load(p, l.at, b.length);
            out.point = SpanPointLoad{l.at, {p.x(), p.y(), p.z()}};
            return out;
          },
          [&](const welv_model::ImposedStrain& l) -> R {
            return deformation(uniform_strain_load(b, {l.eps_x, l.kappa_x, l.kappa_y, l.kappa_z}));
          },
          [&](const welv_model::ImposedStrainLinear& l) -> R {
            return deformation(linear_strain_load(b, l));
          },
          [&](const welv_model::ImposedStrainParabolic& l) -> R {
            return deformation(parabolic_strain_load(b, l));
          },
          [&](const welv_model::Dislocation& l) -> R { return deformation(dislocation_load(b, l)); },
          [&](const welv_model::ShearDislocation& l) -> R {
            return deformation(shear_dislocation_load(b, l));
          },
          [&](const welv_model::Thermal& l) -> R {
            // A fibre warmer on the +y (+z) side lengthens that side, so the bar curves away from
            // it: the imposed curvature is minus alpha times the gradient (v'' = kappa_z,
            // w'' = kappa_y).
            const double a = b.alpha_temp;
            return deformation(uniform_strain_load(b, {a * l.dt, 0.0, -a * l.gz, -a * l.gy}));
          },
          [&](const welv_model::SelfWeight& l) -> R {
            if (b.rho == 0.0) return std::nullopt;
            return self_weight_action(b, Vec3d(l.gx, l.gy, l.gz));
          },
      },
      load);
}

Vec12 add_span_action(BeamLoads& loads, const Beam& beam, const SpanAction& action) {
  // Condensed as the bar's static equations are: with its bed where it has one.
  const std::span<const ReleaseOp> ops = static_release_ops(beam);
  const Vec12 v = ops.empty() ? action.fixed_end : ReleaseOp::apply_vec(ops, action.fixed_end);
  loads.fixed_end += v;
  if (!beam.release_ops.empty()) loads.fixed_end_unreleased += action.fixed_end;
  if (action.distributed) {
    for (int a = 0; a < 3; ++a) {
      for (int k = 0; k < 3; ++k) loads.span_load[a][k] += (*action.distributed)[a][k];
    }
  }
  if (action.point) loads.point_loads.push_back(*action.point);
  Vec12 g;
  for (int k = 0; k < 4; ++k) g.segment<3>(3 * k) = beam.frame.transpose() * v.segment<3>(3 * k);
  // Forces at the offset bar ends reach the nodes through the rigid links.
  if (beam.exc) g = to_nodes(beam.exc, g);
  return g;
}

bool action_in_range(const Beam& beam, const SpanAction& action, const Vec12& equivalent) {
  const auto in_range = [](double v) { return std::isfinite(v * kLoadMargin); };
  for (int k = 0; k < 12; ++k) {
    if (!in_range(equivalent[k])) return false;
  }
  // Far from the end of the range the field is not evaluated: each of its terms is a value of the
  // action times at most the fourth power of the length (or 1 for a bar shorter than 1), over a
  // rigidity where it is a displacement, times a number below 2, and it sums fewer than 128 of
  // them. A rigidity of 0 takes no part in the field.
  double largest = 0.0;  // NaN once a value is not a number
  const auto note = [&largest](double v) {
    largest = std::isnan(v) ? v : std::max(largest, std::abs(v));
  };
  for (int k = 0; k < 12; ++k) note(action.fixed_end[k]);
  if (action.distributed) {
    for (const auto& row : *action.distributed) {
      for (double c : row) note(c);
    }
  }
  if (action.point) {
    for (double c : action.point->p) note(c);
  }
  const double l = std::max(1.0, beam.length);
  double flexibility = 1.0;
  for (double rigidity : {beam.e * beam.iy, beam.e * beam.iz, beam.sy ? beam.g * *beam.sy : 0.0,
                          beam.sz ? beam.g * *beam.sz : 0.0}) {
    if (rigidity != 0.0) flexibility = std::max(flexibility, 1.0 / std::abs(rigidity));
  }
  if (std::isfinite(largest * kLoadMargin * 256.0 * (l * l * l * l) * flexibility)) return true;

  // The field of the action made kLoadMargin times larger, so that an intermediate product of the
  // field overflows here if it would come within the margin in the structure.
  SpanAction larger = action;
  larger.fixed_end *= kLoadMargin;
  if (larger.distributed) {
    for (auto& row : *larger.distributed) {
      for (double& c : row) c *= kLoadMargin;
    }
  }
  if (larger.point) {
    for (double& c : larger.point->p) c *= kLoadMargin;
  }
  BeamLoads loads;
  (void)add_span_action(loads, beam, larger);
  // Held at both ends: no end moves, and the ends carry the fixed-end reactions.
  BarForces field;
  field.length = beam.length;
  for (int k = 0; k < 12; ++k) field.f_local[static_cast<std::size_t>(k)] = -loads.fixed_end[k];
  field.eiy = beam.e * beam.iy;
  field.eiz = beam.e * beam.iz;
  field.gasy = beam.sy ? beam.g * *beam.sy : 0.0;
  field.gasz = beam.sz ? beam.g * *beam.sz : 0.0;
  field.span_load = loads.span_load;
  field.point_loads = loads.point_loads;
  const auto finite = [](const auto& values) {
    return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
  };
  // The products inside the span (a resultant times the length, or its cube over a rigidity)
  // depend on the section only through factors of at most 1: mid-span, and a point load's own
  // section, show any that overflows.
  const auto finite_at = [&](double xi) {
    return finite(field.forces_at(xi)) && finite(field.local_disp_at(xi));
  };
  return finite(field.f_local) && finite_at(0.5) &&
         (!action.point || finite_at(action.point->at));
}

Vec3d to_local_load(const V3& w, welv_model::LoadFrame frame, const Frame& r) {
  Vec3d v = vec3(w);
  switch (frame) {
    case welv_model::LoadFrame::Local:
      return v;
    case welv_model::LoadFrame::Global:
      return r * v;
    case welv_model::LoadFrame::Projected: {
      const double s = v.squaredNorm();
      if (s != 0.0) {
        const double c = r.row(0).dot(v) / std::sqrt(s);
        v *= std::sqrt(std::max(1.0 - c * c, 0.0));
      }
      return r * v;
    }
  }
  return r * v;
}

Vec12 parabolic_local_load(const Vec3d& q0, const Vec3d& qm, const Vec3d& q1, double length) {
  // Three Gauss points integrate the quadratic density against the cubic shapes exactly.
  constexpr double kD = 0.3872983346207417;
  constexpr std::array<double, 3> kNodes{0.5 - kD, 0.5, 0.5 + kD};
  constexpr std::array<double, 3> kWeights{5.0 / 18.0, 4.0 / 9.0, 5.0 / 18.0};
  const double l = length;
  Vec12 f = Vec12::Zero();
  for (std::size_t i = 0; i < 3; ++i) {
    const double x = kNodes[i];
    const double w = kWeights[i] * l;
    const Vec3d q =
        q0 * ((1.0 - x) * (1.0 - 2.0 * x)) + qm * (4.0 * x * (1.0 - x)) + q1 * (x * (2.0 * x - 1.0));
    const double h1 = 1.0 - 3.0 * x * x + 2.0 * x * x * x;
    const double h2 = l * (x - 2.0 * x * x + x * x * x);
    const double h3 = 3.0 * x * x - 2.0 * x * x * x;
    const double h4 = l * (x * x * x - x * x);
    f[0] += w * (1.0 - x) * q.x();
    f[6] += w * x * q.x();
    f[1] += w * h1 * q.y();
    f[5] += w * h2 * q.y();
    f[7] += w * h3 * q.y();
    f[11] += w * h4 * q.y();
    // ry = -dw/dx: the rotation shapes change sign in the x-z plane.
    f[2] += w * h1 * q.z();
    f[4] -= w * h2 * q.z();
    f[8] += w * h3 * q.z();
    f[10] -= w * h4 * q.z();
  }
  return f;
}

}  // namespace welv_elements
