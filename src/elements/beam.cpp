#include "elements/beam.hpp"

#include <array>
#include <cstddef>
#include <optional>

#include <Eigen/Geometry>  // the cross product

#include "elements/foundation.hpp"
#include "elements/frame.hpp"
#include "model/bar.hpp"
#include "model/material.hpp"
#include "model/section_variation.hpp"

namespace welv_elements {

namespace {

// Adds c L/6 [2 1; 1 2] on DOFs (i, j): linear interpolation between the two ends.
void add_linear_pair(Mat12& m, int i, int j, double c, double length) {
  const double a = c * length / 6.0;
  m(i, i) += 2.0 * a;
  m(j, j) += 2.0 * a;
  m(i, j) += a;
  m(j, i) += a;
}

// The Winkler foundation of a bar in the local axes of its segment, none without one: by zones
// when it has them, else uniform.
std::optional<Mat12> foundation_local(const welv_model::Bar& bar, double length) {
  if (!bar.soil_zones.empty()) return foundation_stiffness_zones(bar.soil_zones, length);
  if (bar.soil) return foundation_stiffness_uniform(*bar.soil, length);
  return std::nullopt;
}

}  // namespace

void make_beam(const welv_model::Bar& bar, const welv_model::Vec3& p1, const welv_model::Vec3& p2,
               const welv_model::SectionKind& section, const welv_model::Material& material,
               Beam& beam) {
  // The bar runs between its ends, the nodes carried by their offsets: its length and frame
  // are theirs, so that a rigid motion of the nodes, carried to the ends by the offsets' links,
  // is a rigid motion of the bar, which its stiffness annihilates. Validation refuses bars
  // whose ends are closer than the model's length tolerance, which is above the smallest
  // length the frame accepts.
  const welv_model::BarEnds ends = welv_model::bar_ends(bar, p1, p2);
  const BarAxes axes = *local_frame(ends.origin, ends.extremity, bar.beta);
  beam.length = axes.length;
  beam.frame = axes.frame;
  beam.e = material.e;
  beam.g = material.e / ((material.nu + 1.0) * 2.0);
  beam.rho = material.rho.value_or(0.0);
  beam.alpha_temp = material.alpha_temp.value_or(0.0);
  const welv_model::Props mid = welv_model::props_at(section, 0.5);
  beam.sx = mid.sx;
  beam.sy = mid.sy;
  beam.sz = mid.sz;
  beam.ix = mid.ix;
  beam.iy = mid.iy;
  beam.iz = mid.iz;
  beam.ipol = mid.ipol.value_or(0.0);
  beam.section_kind = &section;

  std::array<int, 4> released{};
  std::size_t n_released = 0;
  if (bar.releases.ry_or) released[n_released++] = 4;
  if (bar.releases.rz_or) released[n_released++] = 5;
  if (bar.releases.ry_ex) released[n_released++] = 10;
  if (bar.releases.rz_ex) released[n_released++] = 11;
  beam.released.reset();
  if (n_released > 0) {
    const Mat12 k0 = local_stiffness(section, beam.e, beam.g, beam.length);
    Condensation c = condense_releases(k0, std::span<const int>(released.data(), n_released));
    beam.k_local = c.k;
    beam.release_ops = std::move(c.ops);
    if (!beam.release_ops.empty()) {
      auto ends = std::make_shared<ReleasedEnds>();
      ends->k_unreleased = k0;
      if (std::optional<Mat12> bed = foundation_local(bar, beam.length)) {
        // The bed acts on the bar's own deflection: its released ends turn as stiffness and bed
        // together leave them, condensed over the DOFs the stiffness released.
        std::vector<int> dofs;
        for (const ReleaseOp& op : beam.release_ops) dofs.push_back(op.dof);
        ends->with_bed = condense_releases(k0 + *bed, dofs);
        ends->bed = std::move(bed);
      }
      beam.released = std::move(ends);
    }
  } else {
    beam.release_ops.clear();
    local_stiffness_into(section, beam.e, beam.g, beam.length, beam.k_local);
  }
  if (bar.ecc_or || bar.ecc_ex) {
    beam.exc = EndOffsets{bar.ecc_or, bar.ecc_ex};
  } else {
    beam.exc.reset();
  }
}

namespace {

// The Winkler foundation of the bar in global axes at its nodes, none without one (validation
// refuses it together with offsets). On a bar with released ends it is condensed with the
// stiffness instead (ReleasedEnds::with_bed).
std::optional<Mat12> foundation_global(const Beam& beam, const welv_model::Bar& bar) {
  if (std::optional<Mat12> bed = foundation_local(bar, beam.length)) {
    return transform_to_global(*bed, beam.frame);
  }
  return std::nullopt;
}

// The condensation of stiffness and bed of a bedded bar with released ends, null otherwise.
const Condensation* with_bed(const Beam& beam) {
  return beam.released && beam.released->with_bed ? &*beam.released->with_bed : nullptr;
}

}  // namespace

void beam_global_stiffness(const Beam& beam, const welv_model::Bar& bar, Mat12& k) {
  if (const Condensation* c = with_bed(beam)) {
    transform_to_global_into(c->k, beam.frame, k);
    if (beam.exc) k = through_links(*beam.exc, k);
    return;
  }
  transform_to_global_into(beam.k_local, beam.frame, k);
  if (beam.exc) k = through_links(*beam.exc, k);
  if (auto foundation = foundation_global(beam, bar)) k += *foundation;
}

namespace {

// Which of the bar's bending rotations (about its local y, about its local z) is released at its
// origin and held at its extremity: the rotation its origin node turns by there drives nothing.
std::array<bool, 2> released_at_origin_only(const Beam& beam) {
  std::array<bool, 4> released{};  // ry_or, rz_or, ry_ex, rz_ex
  for (const ReleaseOp& op : beam.release_ops) {
    if (op.dof == 4 || op.dof == 5) released[static_cast<std::size_t>(op.dof - 4)] = true;
    if (op.dof == 10 || op.dof == 11) released[static_cast<std::size_t>(op.dof - 8)] = true;
  }
  return {released[0] && !released[2], released[1] && !released[3]};
}

// The deformation of a bar released at its origin about a local axis (`from_extremity`, y and
// z) and held there at its extremity, in local axes at its second end: against the rigid motion
// whose rotation about that axis is the extremity node's, not the origin node's, which the
// released end does not follow. Against the origin node's, the translation across the bar would
// carry L times that node's rotation and the rotation at the second end minus it, two large
// values whose roundings do not cancel in the bar's one bending mode there (a stiff bar's
// rounding L eps |w1| times its stiffness, a force the soft structure beside it then carries: a
// stiff bar beside a column head that turns far more than the bar bends was 2e-3 off); against
// the extremity's, the second end's rotation there is exactly 0 and the translation across is
// the bar's own deflection, rounded against that mode alone. The origin's own turn about that
// axis meets the exact zeros its condensation leaves. Taken in local axes component by
// component, so that no rounding of one rotation reaches another.
Eigen::Matrix<double, 6, 1> deformation_released_at_origin(const Beam& beam,
                                                           const welv_model::Vec3& chord,
                                                           const Vec12& u,
                                                           std::array<bool, 2> from_extremity) {
  const Frame& r = beam.frame;
  const Vec3d du = r * (u.segment<3>(6) - u.segment<3>(0));
  const Vec3d dw = r * (u.segment<3>(9) - u.segment<3>(3));
  const Vec3d w1 = r * u.segment<3>(3);
  const Vec3d w2 = r * u.segment<3>(9);
  // The reference rotation, and the two ends' rotations against it.
  Vec3d omega = w1;
  Vec3d turn2 = dw;             // the extremity's
  Vec3d turn1 = Vec3d::Zero();  // the origin's
  for (int c = 0; c < 2; ++c) {
    if (!from_extremity[static_cast<std::size_t>(c)]) continue;
    omega[c + 1] = w2[c + 1];
    turn2[c + 1] = 0.0;
    turn1[c + 1] = -dw[c + 1];
  }
  Vec3d dt = du - omega.cross(r * to_vec3d(chord));
  if (beam.exc && beam.exc->extremity) dt += turn2.cross(r * to_vec3d(*beam.exc->extremity));
  if (beam.exc && beam.exc->origin) dt -= turn1.cross(r * to_vec3d(*beam.exc->origin));
  Eigen::Matrix<double, 6, 1> out;
  out << dt, turn2;
  return out;
}

}  // namespace

Vec12 beam_forces_of_motion(const Beam& beam, const welv_model::Bar& bar,
                            const welv_model::Vec3& chord, const Vec12& u) {
  if (const Condensation* c = with_bed(beam)) {
    // The bed holds the bar's rigid motions: the condensed matrix on the ends' motion itself.
    const Vec12 ends = end_motions(beam.exc, u);
    Vec12 local;
    for (int k = 0; k < 4; ++k) local.segment<3>(3 * k) = beam.frame * ends.segment<3>(3 * k);
    const Vec12 fl = matvec12(c->k, local);
    Vec12 f;
    for (int k = 0; k < 4; ++k) {
      f.segment<3>(3 * k) = beam.frame.transpose() * fl.segment<3>(3 * k);
    }
    return beam.exc ? to_nodes(beam.exc, f) : f;
  }
  const BarDeformation d = bar_deformation(beam.exc, chord, u);
  // Local axes, then the end forces k_local [0; d].
  Eigen::Matrix<double, 6, 1> dl;
  // A bar released about an axis at its origin alone: its deformation against the rigid rotation
  // its released end follows (the origin's rotations that d then leaves behind are released ones,
  // whose columns are exact zeros).
  if (const std::array<bool, 2> from_extremity = released_at_origin_only(beam);
      from_extremity[0] || from_extremity[1]) {
    dl = deformation_released_at_origin(beam, chord, u, from_extremity);
  } else {
    dl << beam.frame * d.dt, beam.frame * d.dr;
  }
  const Vec12 fl = beam.k_local.rightCols<6>() * dl;
  // Back to global axes, and to the nodes through the links.
  Vec12 f;
  for (int k = 0; k < 4; ++k) f.segment<3>(3 * k) = beam.frame.transpose() * fl.segment<3>(3 * k);
  if (beam.exc) f = to_nodes(beam.exc, f);
  if (auto foundation = foundation_global(beam, bar)) f += matvec12(*foundation, u);
  return f;
}

BeamEndValues beam_end_values(const Beam& beam, const Vec12& u12) {
  const Vec12 u = beam.exc ? end_motions(beam.exc, u12) : u12;
  BeamEndValues out;
  for (int k = 0; k < 4; ++k) out.local_disp.segment<3>(3 * k) = beam.frame * u.segment<3>(3 * k);
  out.local_forces = matvec12(beam.k_local, out.local_disp);
  for (int k = 0; k < 4; ++k) {
    out.global_forces.segment<3>(3 * k) =
        beam.frame.transpose() * out.local_forces.segment<3>(3 * k);
  }
  if (beam.exc) out.global_forces = to_nodes(beam.exc, out.global_forces);
  return out;
}

Vec12 own_end_motion(const Beam& beam, const Vec12& local_disp, const Vec12& q) {
  Vec12 d = local_disp;
  const std::span<const ReleaseOp> ops = static_release_ops(beam);
  if (!ops.empty()) ReleaseOp::restore_released(ops, q, d);
  return d;
}

BeamEndValues bedded_end_values(const Beam& beam, const Vec12& u12, const Vec12& q,
                                const Vec12& q_condensed) {
  BeamEndValues out = beam_end_values(beam, u12);
  if (!with_bed(beam)) return out;
  const Vec12 d = own_end_motion(beam, out.local_disp, q);
  out.local_forces = matvec12(beam.released->k_unreleased, d) - q + q_condensed;
  Vec12 through = out.local_forces;
  for (const ReleaseOp& op : static_release_ops(beam)) through[op.dof] = 0.0;
  for (int k = 0; k < 4; ++k) {
    out.global_forces.segment<3>(3 * k) = beam.frame.transpose() * through.segment<3>(3 * k);
  }
  if (beam.exc) out.global_forces = to_nodes(beam.exc, out.global_forces);
  return out;
}

Mat12 local_mass(const Beam& beam) {
  const double l = beam.length;
  const double m = beam.rho * beam.sx;  // mass per unit length
  Mat12 k = Mat12::Zero();
  // "!= 0" keeps NaN coefficients, so a NaN density shows in the result instead of vanishing.
  if (m != 0.0) {
    add_linear_pair(k, 0, 6, m, l);
    add_foundation_block(k, kPlaneXY, m, l, kSignXY);
    add_foundation_block(k, kPlaneXZ, m, l, kSignXZ);
  }
  const double ip = beam.ipol > 0.0 ? beam.ipol : beam.iy + beam.iz;
  const double t = beam.rho * ip;
  if (t != 0.0) add_linear_pair(k, 3, 9, t, l);
  const double rz = beam.rho * beam.iz;
  if (rz != 0.0) add_linear_pair(k, 5, 11, rz, l);
  const double ry = beam.rho * beam.iy;
  if (ry != 0.0) add_linear_pair(k, 4, 10, ry, l);
  return k;
}

Mat12 beam_mass(const Beam& beam) {
  Mat12 k = local_mass(beam);
  // A released end moves as the release leaves it, not as its node turns: the mass goes through
  // the condensation of the elastic stiffness.
  if (!beam.release_ops.empty()) k = congruence12(k, release_transform(beam.release_ops));
  // The mass is on the segment between the ends: through the links to the nodes.
  if (beam.exc) return through_links(*beam.exc, transform_to_global(k, beam.frame));
  return transform_to_global(k, beam.frame);
}

}  // namespace welv_elements
