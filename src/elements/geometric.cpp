#include "elements/geometric.hpp"

#include <Eigen/Geometry>  // the cross product

#include "elements/beam.hpp"

namespace welv_elements {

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

Vec12 geometric_forces_of_motion(const Beam& beam, double n, const welv_model::Vec3& chord,
                                 const Vec12& u) {
  // u = R + [0; d], R the rigid motion of the first node: its translation t1 at both nodes, its
  // rotation w1 at both, and w1 x chord added to the second node's translation.
  const Vec3d c{chord.x, chord.y, chord.z};
  const Vec3d w1 = u.segment<3>(3);
  const Vec3d dt = (u.segment<3>(6) - u.segment<3>(0)) - w1.cross(c);
  const Vec3d dr = u.segment<3>(9) - w1;
  // The deformation's forces, in local axes: the stiffness's columns of the second node.
  Eigen::Matrix<double, 6, 1> dl;
  dl << beam.frame * dt, beam.frame * dr;
  const Vec12 fl = geometric_stiffness(n, beam.length).rightCols<6>() * dl;
  Vec12 f;
  for (int k = 0; k < 4; ++k) f.segment<3>(3 * k) = beam.frame.transpose() * fl.segment<3>(3 * k);
  // The rigid motion's forces. A translation moves every bending DOF of a plane alike: the
  // translation columns cancel (shear - shear, cross - cross). A rotation w about the first node,
  // in local axes with the bar along x (length L): in the x-y plane (dy1, rz1, dy2, rz2) =
  // (0, wz, L wz, wz), as rz = dv/dx; the rows of add_geometric_block give
  //   dy1: (n/10 - 6n/5 + n/10) wz = -n wz,   rz1: (2/15 - 1/10 - 1/30) n L wz = 0,
  //   dy2: +n wz,                             rz2: (-1/30 - 1/10 + 2/15) n L wz = 0;
  // in the x-z plane (dz1, ry1, dz2, ry2) = (0, wy, -L wy, wy), as ry = -dw/dx, with the plane
  // sign -1 on the cross terms: dz1 = +n wy, dz2 = -n wy, no moments. So the second end takes
  // n (0, wz, -wy) = n (w x e_x) and the first its opposite; the twist wx gives nothing (no
  // torsional terms). In global axes, e is the bar's axis, the first row of its frame.
  const Vec3d e = beam.frame.row(0).transpose();
  const Vec3d turned = n * w1.cross(e);
  f.segment<3>(0) -= turned;
  f.segment<3>(6) += turned;
  return f;
}

}  // namespace welv_elements
