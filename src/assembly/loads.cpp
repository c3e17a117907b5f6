#include "assembly/loads.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "elements/gauss.hpp"
#include "model/section_variation.hpp"

namespace welv_assembly {

using welv_elements::Frame;
using welv_elements::Vec12;
using welv_elements::Vec3d;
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

Rigidity mid_rigidity(const BarKinematics& b) {
  return Rigidity{b.e * b.sx, b.g * b.ix, b.e * b.iy, b.e * b.iz};
}

bool is_constant(const BarKinematics& b) {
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
Vec12 uniform_strain_load(const BarKinematics& b, const Strain& d) {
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
  for (std::size_t i = 0; i < welv_elements::kGauss8Nodes.size(); ++i) {
    const double xi = welv_elements::kGauss8Nodes[i];
    const Rigidity r = rigidity(b.e, b.g, welv_model::props_at(*b.section_kind, xi));
    add_strain_integrand(f, xi, welv_elements::kGauss8Weights[i], r, d, b.length);
  }
  return f;
}

Vec12 linear_strain_load(const BarKinematics& b, const welv_model::ImposedStrainLinear& s) {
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
  for (std::size_t i = 0; i < welv_elements::kGauss8Nodes.size(); ++i) {
    const double xi = a + (e - a) * welv_elements::kGauss8Nodes[i];
    const Rigidity r = rigidity(b.e, b.g, welv_model::props_at(*b.section_kind, xi));
    add_strain_integrand(f, xi, (e - a) * welv_elements::kGauss8Weights[i], r, strain_at(xi),
                         b.length);
  }
  return f;
}

Vec12 parabolic_strain_load(const BarKinematics& b, const welv_model::ImposedStrainParabolic& s) {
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
  for (std::size_t i = 0; i < welv_elements::kGauss8Nodes.size(); ++i) {
    const double xi = welv_elements::kGauss8Nodes[i];
    const Rigidity r = rigidity(b.e, b.g, welv_model::props_at(*b.section_kind, xi));
    add_strain_integrand(f, xi, welv_elements::kGauss8Weights[i], r,
                         quadratic(s.e0, s.emid, s.e1, xi), b.length);
  }
  return f;
}

// Rigidities at one section of the bar (the stored ones for a constant section).
Rigidity rigidity_at(const BarKinematics& b, double xi) {
  if (is_constant(b)) return mid_rigidity(b);
  return rigidity(b.e, b.g, welv_model::props_at(*b.section_kind, xi));
}

Vec12 dislocation_load(const BarKinematics& b, const welv_model::Dislocation& d) {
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

Vec12 shear_dislocation_load(const BarKinematics& b, const welv_model::ShearDislocation& d) {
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

// Self weight of one bar: rho A(xi) times the gravity vector in local axes.
Vec12 self_weight_load(const BarKinematics& b, const Vec3d& gravity) {
  const Vec3d g_local = b.frame * gravity;
  const auto& kind = *b.section_kind;
  if (std::holds_alternative<welv_model::VarLinSection>(kind)) {
    const double a0 = welv_model::props_at(kind, 0.0).sx;
    const double a1 = welv_model::props_at(kind, 1.0).sx;
    return linear_local_load(b.rho * a0 * g_local, b.rho * a1 * g_local, b.length);
  }
  if (std::holds_alternative<welv_model::VarParaSection>(kind)) {
    const double a0 = welv_model::props_at(kind, 0.0).sx;
    const double am = welv_model::props_at(kind, 0.5).sx;
    const double a1 = welv_model::props_at(kind, 1.0).sx;
    return parabolic_local_load(b.rho * a0 * g_local, b.rho * am * g_local,
                                b.rho * a1 * g_local, b.length);
  }
  return uniform_local_load(b.rho * b.sx * g_local, b.length);
}

AssemblyError bad_reference(std::string what) {
  return AssemblyError{AssemblyError::BadReference{std::move(what)}};
}

// The working state of one case and the handling of each load kind.
struct Assembler {
  const welv_model::Index& index;
  std::span<const BarKinematics> bars;
  const DofMap& dofs;
  std::vector<double> full;
  std::vector<BarFixedEnd> fixed_end;  // in the order the bars are first met
  std::vector<std::uint32_t> fixed_end_slot;  // per bar position: 1 + its entry, 0 = none yet
  std::vector<double> up;  // prescribed value per full DOF, the last given wins
  std::vector<std::pair<std::size_t, double>> prescribed;

  using Result = std::expected<void, AssemblyError>;

  std::expected<const BarKinematics*, AssemblyError> bar(welv_model::Id id,
                                                         std::string_view label) const {
    const auto p = welv_model::lookup(index.bars, id);
    if (!p) return std::unexpected(bad_reference(fmt::format("{} {}", label, id)));
    return &bars[*p];
  }

  void scatter(const BarKinematics& b, const Vec12& f) {
    if (fixed_end_slot.empty()) fixed_end_slot.assign(bars.size(), 0);
    std::uint32_t& slot = fixed_end_slot[b.bar_pos];
    if (slot == 0) {
      fixed_end.push_back(BarFixedEnd{b.bar_pos, Vec12::Zero()});
      slot = static_cast<std::uint32_t>(fixed_end.size());
    }
    scatter_bar_equiv(full, fixed_end[slot - 1].f, b, f, dofs.dofs_per_node, true);
  }

  // Looks the bar up and scatters the vector `make(bar)` with the offset transfer.
  template <class Make>
  Result bar_load(welv_model::Id id, std::string_view label, Make&& make) {
    auto b = bar(id, label);
    if (!b) return std::unexpected(b.error());
    scatter(**b, make(**b));
    return {};
  }

  Result operator()(const welv_model::NodalForce& l) {
    const auto p = welv_model::lookup(index.nodes, l.node);
    if (!p) return std::unexpected(bad_reference(fmt::format("load node {}", l.node)));
    const std::array<double, 6> v{l.fx, l.fy, l.fz, l.mx, l.my, l.mz};
    for (std::size_t c = 0; c < 6; ++c) full[*p * dofs.dofs_per_node + c] += v[c];
    return {};
  }
  Result operator()(const welv_model::BarUniform& l) {
    return bar_load(l.bar, "load bar", [&](const BarKinematics& b) {
      return uniform_local_load(to_local_load({l.wx, l.wy, l.wz}, l.frame, b.frame), b.length);
    });
  }
  Result operator()(const welv_model::BarLinear& l) {
    return bar_load(l.bar, "load bar", [&](const BarKinematics& b) {
      return linear_local_load(to_local_load(l.w1, l.frame, b.frame),
                               to_local_load(l.w2, l.frame, b.frame), b.length);
    });
  }
  Result operator()(const welv_model::BarParabolic& l) {
    return bar_load(l.bar, "load bar", [&](const BarKinematics& b) {
      return parabolic_local_load(to_local_load(l.w0, l.frame, b.frame),
                                  to_local_load(l.wm, l.frame, b.frame),
                                  to_local_load(l.w1, l.frame, b.frame), b.length);
    });
  }
  Result operator()(const welv_model::BarConcentrated& l) {
    return bar_load(l.bar, "load bar", [&](const BarKinematics& b) {
      return concentrated_local_load(to_local_load({l.fx, l.fy, l.fz}, l.frame, b.frame), l.at,
                                     b.length);
    });
  }
  Result operator()(const welv_model::ImposedStrain& l) {
    return bar_load(l.bar, "defor bar", [&](const BarKinematics& b) {
      return uniform_strain_load(b, {l.eps_x, l.kappa_x, l.kappa_y, l.kappa_z});
    });
  }
  Result operator()(const welv_model::ImposedStrainLinear& l) {
    return bar_load(l.bar, "defor-lin bar",
                    [&](const BarKinematics& b) { return linear_strain_load(b, l); });
  }
  Result operator()(const welv_model::ImposedStrainParabolic& l) {
    return bar_load(l.bar, "defor-para bar",
                    [&](const BarKinematics& b) { return parabolic_strain_load(b, l); });
  }
  Result operator()(const welv_model::Dislocation& l) {
    return bar_load(l.bar, "dislocation bar",
                    [&](const BarKinematics& b) { return dislocation_load(b, l); });
  }
  Result operator()(const welv_model::ShearDislocation& l) {
    return bar_load(l.bar, "shear-dislocation bar",
                    [&](const BarKinematics& b) { return shear_dislocation_load(b, l); });
  }
  Result operator()(const welv_model::Thermal& l) {
    // A fibre warmer on the +y (+z) side lengthens that side, so the bar curves away from it:
    // the imposed curvature is minus alpha times the gradient (v'' = kappa_z, w'' = kappa_y).
    return bar_load(l.bar, "thermal bar", [&](const BarKinematics& b) {
      const double a = b.alpha_temp;
      return uniform_strain_load(b, {a * l.dt, 0.0, -a * l.gz, -a * l.gy});
    });
  }
  Result operator()(const welv_model::SelfWeight& l) {
    const Vec3d gravity(l.gx, l.gy, l.gz);
    fixed_end.reserve(bars.size());
    for (const BarKinematics& b : bars) {
      if (b.rho == 0.0) continue;
      // Carried through the rigid end offsets like any other bar load: the weight acts on the
      // bar, whose ends are the offset points.
      scatter(b, self_weight_load(b, gravity));
    }
    return {};
  }
  Result operator()(const welv_model::SupportDisp& l) {
    const auto p = welv_model::lookup(index.nodes, l.node);
    if (!p) return std::unexpected(bad_reference(fmt::format("load node {}", l.node)));
    for (std::size_t c = 0; c < 6; ++c) {
      if (!l.values[c]) continue;
      const std::size_t d = *p * dofs.dofs_per_node + c;
      if (dofs.eq[d]) {
        return std::unexpected(AssemblyError{AssemblyError::Unsupported{fmt::format(
            "imposed displacement on a free DOF (node {} comp {}); block it with a support",
            l.node, c)}});
      }
      if (up.empty()) up.assign(full.size(), 0.0);
      up[d] = *l.values[c];
      prescribed.emplace_back(d, *l.values[c]);
    }
    return {};
  }
};

}  // namespace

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

void scatter_bar_equiv(std::vector<double>& full, Vec12& fixed_end, const BarKinematics& bar,
                       const Vec12& f, std::size_t dofs_per_node, bool transfer) {
  const Vec12 v = bar.release_ops.empty()
                      ? f
                      : welv_elements::ReleaseOp::apply_vec(bar.release_ops, f);
  fixed_end += v;
  Vec12 g;
  for (int k = 0; k < 4; ++k) g.segment<3>(3 * k) = bar.frame.transpose() * v.segment<3>(3 * k);
  // Forces at the offset bar ends reach the nodes through the rigid links.
  if (transfer && bar.exc) g = bar.exc->transform().transpose() * g;
  for (std::size_t c = 0; c < 6; ++c) {
    full[bar.n1_pos * dofs_per_node + c] += g[static_cast<int>(c)];
    full[bar.n2_pos * dofs_per_node + c] += g[static_cast<int>(6 + c)];
  }
}

Vec12 fixed_end_of(std::span<const BarFixedEnd> list, std::size_t bar_pos) {
  const auto it = std::ranges::lower_bound(list, bar_pos, {}, &BarFixedEnd::bar_pos);
  return it != list.end() && it->bar_pos == bar_pos ? it->f : Vec12::Zero();
}

std::expected<LoadVectors, AssemblyError> assemble_loads(const welv_model::LoadCase& load_case,
                                                         const welv_model::Index& index,
                                                         std::span<const BarKinematics> bars,
                                                         const DofMap& dofs,
                                                         std::span<const NodeRotation> rotations) {
  const std::size_t dpn = dofs.dofs_per_node;
  Assembler as{index, bars, dofs, std::vector<double>(dofs.n_nodes * dpn, 0.0), {}, {}, {}, {}};
  for (const welv_model::Load& load : load_case.loads) {
    auto done = std::visit(as, load);
    if (!done) return std::unexpected(done.error());
  }

  // Right-hand side: nodal loads in the node frames, on the free equations.
  std::vector<double> framed = as.full;
  for (std::size_t p = 0; p < rotations.size(); ++p) {
    if (!rotations[p]) continue;
    Eigen::Map<Eigen::Matrix<double, 6, 1>> f(framed.data() + p * dpn);
    f = rotations[p]->transpose() * Eigen::Matrix<double, 6, 1>(f);
  }
  std::vector<double> rhs(dofs.n_free, 0.0);
  for (std::size_t d = 0; d < framed.size(); ++d) {
    if (dofs.eq[d]) rhs[*dofs.eq[d]] = framed[d];
  }

  // Prescribed displacements load the free DOFs of the bars that touch them.
  if (!as.prescribed.empty()) {
    for (const BarKinematics& b : bars) {
      std::array<std::size_t, 12> full_dof;
      for (std::size_t c = 0; c < dpn; ++c) {
        full_dof[c] = b.n1_pos * dpn + c;
        full_dof[6 + c] = b.n2_pos * dpn + c;
      }
      for (int i = 0; i < 12; ++i) {
        const auto& e = dofs.eq[full_dof[i]];
        if (!e) continue;
        double s = 0.0;
        for (int j = 0; j < 12; ++j) {
          const double u = as.up[full_dof[j]];
          if (u != 0.0) s += b.k_global(i, j) * u;
        }
        rhs[*e] -= s;
      }
    }
  }

  LoadVectors out;
  out.full = std::move(as.full);
  out.rhs = std::move(rhs);
  out.fixed_end = std::move(as.fixed_end);
  if (!std::ranges::is_sorted(out.fixed_end, {}, &BarFixedEnd::bar_pos)) {
    std::ranges::sort(out.fixed_end, {}, &BarFixedEnd::bar_pos);
  }
  out.prescribed = std::move(as.prescribed);
  return out;
}

}  // namespace welv_assembly
