#include "elements/stiffness.hpp"

#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <optional>

#include "elements/gauss.hpp"
#include "model/section_variation.hpp"

namespace welv_elements {

namespace {

// Bending of one plane from the flexibilities of a simply supported span under end moments.
void add_prismatic_plane(Mat12& k, PlaneDofs dofs, double sign, double ei, double g,
                         const std::optional<double>& shear_area, double length) {
  // Zero inertia: the flexibility is infinite and the stiffness vanishes in the limit; computing
  // it would give inf/inf and spread NaN through every frame change of the bar.
  if (ei == 0.0) return;
  const double h = shear_area ? 1.0 / (*shear_area * g * length) : 0.0;
  const double f11 = length / (3.0 * ei) + h;
  const double f22 = f11;
  const double f12 = h - length / (6.0 * ei);
  const double det = f11 * f22 - f12 * f12;
  add_bending_block_general(k, dofs, f22 / det, -f12 / det, f11 / det, sign / length);
}

// The prismatic closed form (local_stiffness_constant), written into `k`.
void local_stiffness_constant_into(const welv_model::Props& props, double e, double g,
                                   double length, Mat12& k) {
  k.setZero();
  const double ka = props.sx * e / length;
  k(0, 0) = ka;
  k(6, 6) = ka;
  k(0, 6) = -ka;
  k(6, 0) = -ka;
  const double kt = props.ix * g / length;
  k(3, 3) = kt;
  k(9, 9) = kt;
  k(3, 9) = -kt;
  k(9, 3) = -kt;
  add_prismatic_plane(k, kPlaneXY, kSignXY, e * props.iz, g, props.sy, length);
  add_prismatic_plane(k, kPlaneXZ, kSignXZ, e * props.iy, g, props.sz, length);
}

// Integrated end-rotation flexibilities of a varying section (force-based: exact for the
// section law up to the quadrature), turned into a stiffness.
void local_stiffness_varying_into(const welv_model::SectionKind& kind, double e, double g,
                                  double length, Mat12& k) {
  double fa = 0.0;
  double ft = 0.0;
  struct Plane {
    double f11 = 0.0, f12 = 0.0, f22 = 0.0;
  };
  Plane xy;
  Plane xz;
  auto add_plane = [&](Plane& pl, double xi, double w, double inertia,
                       const std::optional<double>& shear_area) {
    const double ei = e * inertia;
    pl.f11 += (1.0 - xi) * (1.0 - xi) * w / ei;
    pl.f22 += xi * xi * w / ei;
    pl.f12 += -(1.0 - xi) * xi * w / ei;
    if (shear_area) {
      const double h = w / (*shear_area * g) / (length * length);
      pl.f11 += h;
      pl.f22 += h;
      pl.f12 += h;
    }
  };
  for (std::size_t i = 0; i < kGauss8Nodes.size(); ++i) {
    const double xi = kGauss8Nodes[i];
    const double w = kGauss8Weights[i] * length;
    const welv_model::Props p = welv_model::props_at(kind, xi);
    fa += w / (e * p.sx);
    ft += w / (g * p.ix);
    add_plane(xy, xi, w, p.iz, p.sy);
    add_plane(xz, xi, w, p.iy, p.sz);
  }
  k.setZero();
  k(0, 0) = k(6, 6) = 1.0 / fa;
  k(0, 6) = k(6, 0) = -1.0 / fa;
  k(3, 3) = k(9, 9) = 1.0 / ft;
  k(3, 9) = k(9, 3) = -1.0 / ft;
  auto add_block = [&](const Plane& pl, PlaneDofs dofs, double s_over_l) {
    // A plane whose inertia is 0 (legal where the structure option does not use it) has an
    // infinite flexibility: it carries no bending, as for a constant section, instead of NaN.
    if (!std::isfinite(pl.f11) || !std::isfinite(pl.f22)) return;
    const double det = pl.f11 * pl.f22 - pl.f12 * pl.f12;
    add_bending_block_general(k, dofs, pl.f22 / det, -pl.f12 / det, pl.f11 / det,
                                             s_over_l);
  };
  add_block(xy, kPlaneXY, 1.0 / length);
  add_block(xz, kPlaneXZ, -1.0 / length);
}

}  // namespace

Mat12 local_stiffness_constant(const welv_model::Props& props, double e, double g,
                               double length) {
  Mat12 k;
  local_stiffness_constant_into(props, e, g, length, k);
  return k;
}

void add_bending_block_general(Mat12& k, PlaneDofs p, double k11, double k12, double k22,
                               double s_over_l) {
  const double e = s_over_l;
  const double shear = (k11 + 2.0 * k12 + k22) * e * e;
  const double m1 = (k11 + k12) * e;
  const double m2 = (k12 + k22) * e;
  add_symmetric(k, p.d1, p.d1, shear);
  add_symmetric(k, p.d2, p.d2, shear);
  add_symmetric(k, p.d1, p.d2, -shear);
  add_symmetric(k, p.d1, p.r1, m1);
  add_symmetric(k, p.d2, p.r1, -m1);
  add_symmetric(k, p.d1, p.r2, m2);
  add_symmetric(k, p.d2, p.r2, -m2);
  add_symmetric(k, p.r1, p.r1, k11);
  add_symmetric(k, p.r2, p.r2, k22);
  add_symmetric(k, p.r1, p.r2, k12);
}

Condensation condense_releases(const Mat12& k_in, std::span<const int> released) {
  Condensation out;
  out.k = k_in;
  Mat12& k = out.k;
  for (const int b : released) {
    assert(b >= 0 && b < 12);
    const double p = k(b, b);
    if (std::isnan(p) || std::abs(p) < 1e-30) continue;
    ReleaseOp op;
    op.dof = b;
    op.pivot = p;
    op.column = k.col(b);
    const Mat12 before = k;
    for (int i = 0; i < 12; ++i) {
      for (int j = 0; j < 12; ++j) {
        k(i, j) = before(i, j) - (before(b, j) * before(i, b)) / p;
      }
    }
    k.row(b).setZero();
    k.col(b).setZero();
    out.ops.push_back(op);
  }
  // A DOF the releases leave with no stiffness of its own (the translation across a bar pinned
  // at both ends in a plane: its end moments are zero, so its shear V = (M1 + M2) / L is too)
  // keeps only the rounding of the steps, a few eps of its diagonal before them, of either sign.
  // In a bar far stiffer than the rest that rounding is a stiffness the structure would lean on
  // (a pendulum held across by it, a strut carrying load across its axis): it is left at exact
  // zero, its row and column with it (a positive semi-definite matrix with a zero diagonal entry
  // has a zero row). A real condensed stiffness is a sizeable part of the one before (a quarter
  // of 12 EI / L^3 with one end released), far above this.
  constexpr double kRoundingOfSteps = 64.0 * std::numeric_limits<double>::epsilon();
  if (!out.ops.empty()) {
    for (int i = 0; i < 12; ++i) {
      if (std::abs(k(i, i)) <= kRoundingOfSteps * std::abs(k_in(i, i))) {
        k.row(i).setZero();
        k.col(i).setZero();
      }
    }
  }
  return out;
}

Vec12 ReleaseOp::apply_vec(std::span<const ReleaseOp> ops, Vec12 v) {
  for (const ReleaseOp& op : ops) {
    const double f = v[op.dof];
    for (int j = 0; j < 12; ++j) v[j] = v[j] - (op.column[j] * f) / op.pivot;
    v[op.dof] = 0.0;
  }
  return v;
}

void ReleaseOp::restore_released(std::span<const ReleaseOp> ops, const Vec12& f, Vec12& d) {
  // The fixed-end term of each step's DOF, as the condensation met it.
  std::array<double, 12> term{};
  Vec12 v = f;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    const ReleaseOp& op = ops[k];
    term[k] = v[op.dof];
    const double t = v[op.dof];
    for (int j = 0; j < 12; ++j) v[j] = v[j] - (op.column[j] * t) / op.pivot;
    v[op.dof] = 0.0;
  }
  for (std::size_t k = ops.size(); k-- > 0;) {
    const ReleaseOp& op = ops[k];
    // K_rr d_r + sum_{j != r} K_rj d_j = f_r: the entries of DOFs eliminated before this step
    // are zero in its column.
    double s = term[k];
    for (int j = 0; j < 12; ++j) {
      if (j != op.dof) s -= op.column[j] * d[j];
    }
    d[op.dof] = s / op.pivot;
  }
}

Mat12 release_transform(std::span<const ReleaseOp> ops) {
  Mat12 t = Mat12::Identity();
  for (const ReleaseOp& op : ops) t.col(op.dof).setZero();
  const Vec12 no_load = Vec12::Zero();
  for (int j = 0; j < 12; ++j) {
    if (t(j, j) == 0.0) continue;  // a released DOF
    Vec12 d = t.col(j);
    ReleaseOp::restore_released(ops, no_load, d);
    t.col(j) = d;
  }
  return t;
}

Mat12 local_stiffness(const welv_model::SectionKind& kind, double e, double g, double length) {
  Mat12 k;
  local_stiffness_into(kind, e, g, length, k);
  return k;
}

void local_stiffness_into(const welv_model::SectionKind& kind, double e, double g, double length,
                          Mat12& k) {
  if (const auto* c = std::get_if<welv_model::ConstantSection>(&kind)) {
    local_stiffness_constant_into(c->props, e, g, length, k);
  } else {
    local_stiffness_varying_into(kind, e, g, length, k);
  }
}

}  // namespace welv_elements
