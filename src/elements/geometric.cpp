#include "elements/geometric.hpp"

#include <cmath>
#include <optional>

#include <Eigen/Geometry>  // the cross product

#include "elements/beam.hpp"
#include "elements/end_links.hpp"
#include "elements/frame.hpp"

namespace welv_elements {

// The geometric stiffness of one link, on its node's rotation (global axes), for a link that
// carries the force f along itself (tension positive; geometric_forces finds it from the force at
// the bar's end).
//
// A link is a rigid bar of length L = |e| from the node to the bar's end, e its unit vector. A
// rigid bar under the axial force f, turned by w about its node: the bar's blocks
// (add_geometric_block, whatever its bending stiffness) meet the rigid rotation with the end
// forces -f (w x e) at the node and +f (w x e) at the far end, and no moments
// (geometric_forces_of_motion derives them), and a rigid translation with nothing. The far end
// having moved by w x L e, the work is
//   w^T G w = (w x L e) . f (w x e) = f L |w x e|^2 = f L w^T (I - e e^T) w:
// on the node's motion (u, w), G = f L (I - e e^T) on w alone. It is the work of the force on
// the second-order motion of the far end, w x (w x L e) / 2, which brings the far end back
// towards the node by L |w x e|^2 / 2 as it turns: in tension a hanging pendulum, stabilising;
// in compression an inverted one, the load's point of application moving sideways as the link
// turns (a deck carried on links above its bearings rolls over). A rigid zone drawn as a link
// buckles as the very stiff bar it stands for, whose blocks give the same on a rigid motion under
// its own axial force, f. The part of the end force across the link adds nothing, as a bar's
// shear adds nothing to its own standard geometric stiffness.
Mat3 link_geometric(double f, const welv_model::Vec3& offset) {
  const Vec3d e = to_vec3d(offset);
  const double e2 = e.squaredNorm();
  if (e2 == 0.0) return Mat3::Zero();  // a link of no length has no lever
  return (f * std::sqrt(e2)) * (Mat3::Identity() - e * e.transpose() / e2);
}

namespace {

// The force a link of offset e carries along itself when the node applies F (global axes) on the
// bar's end: the link, in equilibrium, applies F on the end and takes -F from it there, so that
// its tension is (-F).e / |e|.
double link_force(const Vec3d& f, const std::optional<welv_model::Vec3>& offset) {
  if (!offset) return 0.0;
  const Vec3d e = to_vec3d(*offset);
  const double length = e.norm();
  return length > 0.0 ? -f.dot(e) / length : 0.0;
}

}  // namespace

// The block is the integral of n(x) v_i'(x) v_j'(x) over the bar, v_i the cubic Hermite shapes of
// (d1, r1, d2, r2) and n(x) = n1 (1 - x/L) + n2 x/L; integrating each shape product against the two
// hat weights splits the constant force's block into the share of either end:
//   shear (d1 d1 = d2 d2 = -d1 d2)  3 (n1 + n2) / (5 L)   [6 n / (5 L) when n1 = n2 = n]
//   r1 r1  L (3 n1 + n2) / 30,  r2 r2  L (n1 + 3 n2) / 30  [2 n L / 15]
//   r1 r2  -L (n1 + n2) / 60                               [-n L / 30]
//   d1 r1 = -d2 r1  sign n2 / 10,  d1 r2 = -d2 r2  sign n1 / 10   [sign n / 10]
// (the rotation r1 couples to the shear with the far end's force: the slope of its shape vanishes
// at the near end).
void add_geometric_block(Mat12& k, PlaneDofs p, double n1, double n2, double length,
                         double sign) {
  const double sum = n1 + n2;
  const double shear = 3.0 * sum / (5.0 * length);
  const double rot1 = length * (3.0 * n1 + n2) / 30.0;
  const double rot2 = length * (n1 + 3.0 * n2) / 30.0;
  const double rot12 = -length * sum / 60.0;
  const double cross1 = sign * n2 / 10.0;  // with r1
  const double cross2 = sign * n1 / 10.0;  // with r2
  add_symmetric(k, p.d1, p.d1, shear);
  add_symmetric(k, p.d2, p.d2, shear);
  add_symmetric(k, p.d1, p.d2, -shear);
  add_symmetric(k, p.r1, p.r1, rot1);
  add_symmetric(k, p.r2, p.r2, rot2);
  add_symmetric(k, p.r1, p.r2, rot12);
  add_symmetric(k, p.d1, p.r1, cross1);
  add_symmetric(k, p.d1, p.r2, cross2);
  add_symmetric(k, p.d2, p.r1, -cross1);
  add_symmetric(k, p.d2, p.r2, -cross2);
}

Mat12 geometric_stiffness(double n1, double n2, double length) {
  Mat12 k = Mat12::Zero();
  add_geometric_block(k, kPlaneXY, n1, n2, length, kSignXY);
  add_geometric_block(k, kPlaneXZ, n1, n2, length, kSignXZ);
  return k;
}

bool carries_force(const GeometricForces& g) {
  return g.axial_origin != 0.0 || g.axial_extremity != 0.0 || g.origin_link != 0.0 ||
         g.extremity_link != 0.0;
}

GeometricForces operator+(const GeometricForces& a, const GeometricForces& b) {
  return {a.axial_origin + b.axial_origin, a.axial_extremity + b.axial_extremity,
          a.origin_link + b.origin_link, a.extremity_link + b.extremity_link};
}

GeometricForces operator-(const GeometricForces& g) {
  return {-g.axial_origin, -g.axial_extremity, -g.origin_link, -g.extremity_link};
}

GeometricForces operator*(double s, const GeometricForces& g) {
  return {s * g.axial_origin, s * g.axial_extremity, s * g.origin_link, s * g.extremity_link};
}

GeometricForces geometric_forces(const Beam& beam, const Vec12& end_forces) {
  GeometricForces g;
  // The node pulls the origin end along -x and the extremity along +x when the bar is in tension.
  g.axial_origin = -end_forces[0];
  g.axial_extremity = end_forces[6];
  if (!beam.exc) return g;
  // The end forces in global axes: the frame's rows are the local axes.
  const Frame& r = beam.frame;
  g.origin_link = link_force(r.transpose() * end_forces.segment<3>(0), beam.exc->origin);
  g.extremity_link = link_force(r.transpose() * end_forces.segment<3>(6), beam.exc->extremity);
  return g;
}

Mat12 segment_geometric(const Beam& beam, const GeometricForces& g) {
  const Mat12 k = geometric_stiffness(g.axial_origin, g.axial_extremity, beam.length);
  if (beam.release_ops.empty()) return k;
  return congruence12(k, release_transform(beam.release_ops));
}

Mat12 beam_geometric(const Beam& beam, const GeometricForces& g) {
  Mat12 k = transform_to_global(segment_geometric(beam, g), beam.frame);
  if (!beam.exc) return k;
  k = through_links(*beam.exc, k);
  if (beam.exc->origin) k.block<3, 3>(3, 3) += link_geometric(g.origin_link, *beam.exc->origin);
  if (beam.exc->extremity) {
    k.block<3, 3>(9, 9) += link_geometric(g.extremity_link, *beam.exc->extremity);
  }
  return k;
}

namespace {

// segment_geometric_end_forces, through the release transform `t` (null: the segment before its
// releases).
Vec12 segment_end_forces(const Beam& beam, const GeometricForces& g,
                         const welv_model::Vec3& chord, const Vec12& u, const Mat12* t) {
  // T u = R + [0; d], R the rigid motion of the first end: its translation at both ends, its
  // rotation w1 at both, and w1 x (the ends' chord, L along local x) added to the second end's
  // translation. The deformation's forces are the stiffness's columns of the second end.
  const BarDeformation d = bar_deformation(beam.exc, chord, u);
  Eigen::Matrix<double, 6, 1> deformation;
  deformation << beam.frame * d.dt, beam.frame * d.dr;
  Mat12 kg = geometric_stiffness(g.axial_origin, g.axial_extremity, beam.length);
  if (t) kg = congruence12(kg, *t);
  Vec12 f = kg.rightCols<6>() * deformation;
  // The rigid motion's forces, from the rows of add_geometric_block. A translation moves every
  // bending DOF of a plane alike: the translation columns cancel (shear - shear, the two cross
  // terms of a row). A rotation w about the first end, in local axes with the bar along x: in the
  // x-y plane (dy1, rz1, dy2, rz2) = (0, wz, L wz, wz), as rz = dv/dx; the rows give
  //   dy1: (n2/10 - 3 (n1 + n2)/5 + n1/10) wz = -(n1 + n2)/2 wz,   dy2: +(n1 + n2)/2 wz,
  //   rz1: L ((3 n1 + n2)/30 - n2/10 - (n1 + n2)/60) wz = (n1 - n2) L wz / 12,   rz2: its opposite;
  // in the x-z plane (dz1, ry1, dz2, ry2) = (0, wy, -L wy, wy), as ry = -dw/dx, with the plane sign
  // -1 on the cross terms: dz1 = +(n1 + n2)/2 wy, dz2 its opposite, ry1 = (n1 - n2) L wy / 12, ry2
  // its opposite. So the second end takes the mean force times w x e_x, the first its opposite:
  // the axial force turns with the bar; and where the force varies, the ends take the moments
  // +-(n1 - n2) L / 12 about the bar's two transverse axes: the axial span load, which does not
  // turn, now lies across the turned bar. The twist wx gives nothing (no torsional terms). Under
  // a constant force the moments are exactly 0.
  const Vec3d w = beam.frame * d.w1;
  const double mean = 0.5 * (g.axial_origin + g.axial_extremity);
  const Vec3d turned = mean * Vec3d(0.0, w.z(), -w.y());
  const Vec3d bent = ((g.axial_origin - g.axial_extremity) * beam.length / 12.0) *
                     Vec3d(0.0, w.y(), w.z());
  Vec12 rigid;
  rigid << -turned, bent, turned, -bent;
  // A released end: its rotation follows the others (T R = R, a rigid motion being one the
  // condensation keeps), so the condensed forces of the rigid motion are T^T of the unreleased.
  if (t) rigid = transpose_matvec12(*t, rigid);
  return f + rigid;
}

}  // namespace

Vec12 segment_geometric_end_forces(const Beam& beam, const GeometricForces& g,
                                   const welv_model::Vec3& chord, const Vec12& u) {
  if (beam.release_ops.empty()) return segment_end_forces(beam, g, chord, u, nullptr);
  const Mat12 t = release_transform(beam.release_ops);
  return segment_end_forces(beam, g, chord, u, &t);
}

Vec12 unreleased_geometric_end_forces(const Beam& beam, const GeometricForces& g,
                                      const welv_model::Vec3& chord, const Vec12& u) {
  return segment_end_forces(beam, g, chord, u, nullptr);
}

Vec12 geometric_forces_of_motion(const Beam& beam, const GeometricForces& g,
                                 const welv_model::Vec3& chord, const Vec12& u) {
  const Vec12 fl = segment_geometric_end_forces(beam, g, chord, u);
  Vec12 f;
  for (int k = 0; k < 4; ++k) f.segment<3>(3 * k) = beam.frame.transpose() * fl.segment<3>(3 * k);
  if (!beam.exc) return f;
  // To the nodes through the links, and the links' own forces on their nodes' rotations.
  f = to_nodes(beam.exc, f);
  if (beam.exc->origin) {
    f.segment<3>(3) += link_geometric(g.origin_link, *beam.exc->origin) * Vec3d(u.segment<3>(3));
  }
  if (beam.exc->extremity) {
    f.segment<3>(9) +=
        link_geometric(g.extremity_link, *beam.exc->extremity) * Vec3d(u.segment<3>(9));
  }
  return f;
}

}  // namespace welv_elements
