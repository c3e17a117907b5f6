#include "elements/geometric.hpp"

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

}  // namespace welv_elements
