#include "elements/geometric.hpp"

#include <cmath>
#include <optional>

#include <Eigen/Geometry>  // the cross product

#include "elements/beam.hpp"
#include "elements/end_links.hpp"
#include "elements/frame.hpp"

namespace welv_elements {

namespace {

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

void add_geometric_block(Mat12& k, PlaneDofs p, double n, double length, double sign) {
  const double shear = 6.0 * n / (5.0 * length);
  const double rot = 2.0 * n * length / 15.0;
  const double rot12 = -n * length / 30.0;
  const double cross = sign * n / 10.0;
  add_symmetric(k, p.d1, p.d1, shear);
  add_symmetric(k, p.d2, p.d2, shear);
  add_symmetric(k, p.d1, p.d2, -shear);
  add_symmetric(k, p.r1, p.r1, rot);
  add_symmetric(k, p.r2, p.r2, rot);
  add_symmetric(k, p.r1, p.r2, rot12);
  add_symmetric(k, p.d1, p.r1, cross);
  add_symmetric(k, p.d1, p.r2, cross);
  add_symmetric(k, p.d2, p.r1, -cross);
  add_symmetric(k, p.d2, p.r2, -cross);
}

Mat12 geometric_stiffness(double n, double length) {
  Mat12 k = Mat12::Zero();
  add_geometric_block(k, kPlaneXY, n, length, kSignXY);
  add_geometric_block(k, kPlaneXZ, n, length, kSignXZ);
  return k;
}

bool carries_force(const GeometricForces& g) {
  return g.axial != 0.0 || g.origin_link != 0.0 || g.extremity_link != 0.0;
}

GeometricForces operator+(const GeometricForces& a, const GeometricForces& b) {
  return {a.axial + b.axial, a.origin_link + b.origin_link, a.extremity_link + b.extremity_link};
}

GeometricForces operator-(const GeometricForces& g) {
  return {-g.axial, -g.origin_link, -g.extremity_link};
}

GeometricForces geometric_forces(const Beam& beam, const Vec12& end_forces) {
  GeometricForces g;
  g.axial = -end_forces[0];
  if (!beam.exc) return g;
  // The end forces in global axes: the frame's rows are the local axes.
  const Frame& r = beam.frame;
  g.origin_link = link_force(r.transpose() * end_forces.segment<3>(0), beam.exc->origin);
  g.extremity_link = link_force(r.transpose() * end_forces.segment<3>(6), beam.exc->extremity);
  return g;
}

Mat12 beam_geometric(const Beam& beam, const GeometricForces& g) {
  Mat12 k = transform_to_global(geometric_stiffness(g.axial, beam.length), beam.frame);
  if (!beam.exc) return k;
  k = through_links(*beam.exc, k);
  if (beam.exc->origin) k.block<3, 3>(3, 3) += link_geometric(g.origin_link, *beam.exc->origin);
  if (beam.exc->extremity) {
    k.block<3, 3>(9, 9) += link_geometric(g.extremity_link, *beam.exc->extremity);
  }
  return k;
}

Vec12 geometric_forces_of_motion(const Beam& beam, const GeometricForces& g,
                                 const welv_model::Vec3& chord, const Vec12& u) {
  const double n = g.axial;
  // T u = R + [0; d], R the rigid motion of the first end: its translation at both ends, its
  // rotation w1 at both, and w1 x (the ends' chord) added to the second end's translation.
  const BarDeformation d = bar_deformation(beam.exc, chord, u);
  // The deformation's forces, in local axes: the stiffness's columns of the second end.
  Eigen::Matrix<double, 6, 1> dl;
  dl << beam.frame * d.dt, beam.frame * d.dr;
  const Vec12 fl = geometric_stiffness(n, beam.length).rightCols<6>() * dl;
  Vec12 f;
  for (int k = 0; k < 4; ++k) f.segment<3>(3 * k) = beam.frame.transpose() * fl.segment<3>(3 * k);
  // The rigid motion's forces. A translation moves every bending DOF of a plane alike: the
  // translation columns cancel (shear - shear, cross - cross). A rotation w about the first end,
  // in local axes with the bar along x (length L): in the x-y plane (dy1, rz1, dy2, rz2) =
  // (0, wz, L wz, wz), as rz = dv/dx; the rows of add_geometric_block give
  //   dy1: (n/10 - 6n/5 + n/10) wz = -n wz,   rz1: (2/15 - 1/10 - 1/30) n L wz = 0,
  //   dy2: +n wz,                             rz2: (-1/30 - 1/10 + 2/15) n L wz = 0;
  // in the x-z plane (dz1, ry1, dz2, ry2) = (0, wy, -L wy, wy), as ry = -dw/dx, with the plane
  // sign -1 on the cross terms: dz1 = +n wy, dz2 = -n wy, no moments. So the second end takes
  // n (0, wz, -wy) = n (w x e_x) and the first its opposite; the twist wx gives nothing (no
  // torsional terms). In global axes, e is the bar's axis, the first row of its frame.
  const Vec3d e = beam.frame.row(0).transpose();
  const Vec3d turned = n * d.w1.cross(e);
  f.segment<3>(0) -= turned;
  f.segment<3>(6) += turned;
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
