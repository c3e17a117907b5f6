#include "elements/released_ends.hpp"

#include <cassert>
#include <cmath>

#include <Eigen/LU>

#include "elements/end_links.hpp"
#include "elements/frame.hpp"

namespace welv_elements {

namespace {

// The links' own geometric stiffness on their nodes' rotations, added to a block at the nodes.
void add_link_geometric(const Beam& beam, const GeometricForces& g, Mat12& k) {
  if (!beam.exc) return;
  if (beam.exc->origin) k.block<3, 3>(3, 3) += link_geometric(g.origin_link, *beam.exc->origin);
  if (beam.exc->extremity) {
    k.block<3, 3>(9, 9) += link_geometric(g.extremity_link, *beam.exc->extremity);
  }
}

}  // namespace

Vec12 forces_at_nodes(const Beam& beam, const Vec12& local) {
  Vec12 out;
  for (int k = 0; k < 4; ++k) {
    out.segment<3>(3 * k) = beam.frame.transpose() * local.segment<3>(3 * k);
  }
  return to_nodes(beam.exc, out);
}

std::vector<int> released_dofs(const Beam& beam) {
  std::vector<int> out;
  out.reserve(beam.release_ops.size());
  for (const ReleaseOp& op : beam.release_ops) out.push_back(op.dof);
  return out;
}

Mat12 whole_local(const Beam& beam, const GeometricForces& g) {
  assert(beam.released);
  Mat12 a = beam.released->k_unreleased;
  if (beam.released->bed) a += *beam.released->bed;
  if (carries_force(g)) a += geometric_stiffness(g.axial_origin, g.axial_extremity, beam.length);
  return a;
}

Mat12 at_nodes(const Beam& beam, const Mat12& local) {
  Mat12 k = transform_to_global(local, beam.frame);
  if (beam.exc) k = through_links(*beam.exc, k);
  return k;
}

ReleasedTangent released_tangent(const Beam& beam, const GeometricForces& g) {
  const std::vector<int> dofs = released_dofs(beam);
  const Condensation c = condense_releases(whole_local(beam, g), dofs);
  ReleasedTangent out;
  // A step passed over is a pivot that is zero to within 1e-30, or not a number.
  out.singular = c.ops.size() != dofs.size();
  for (const ReleaseOp& op : c.ops) {
    if (op.pivot < 0.0) ++out.negative;
  }
  out.k = at_nodes(beam, c.k);
  add_link_geometric(beam, g, out.k);
  return out;
}

AugmentedBlock augmented_block(const Beam& beam, const Mat12& local) {
  const std::vector<int> dofs = released_dofs(beam);
  const auto r = static_cast<Eigen::Index>(dofs.size());
  AugmentedBlock out;
  out.nodes = at_nodes(beam, local);
  out.coupling.resize(12, r);
  out.own.resize(r, r);
  for (Eigen::Index a = 0; a < r; ++a) {
    const Vec12 column = local.col(dofs[static_cast<std::size_t>(a)]);
    out.coupling.col(a) = forces_at_nodes(beam, column);
    for (Eigen::Index b = 0; b < r; ++b) out.own(a, b) = column[dofs[static_cast<std::size_t>(b)]];
  }
  return out;
}

ReleasedMotion released_motion(const Beam& beam, const GeometricForces& g,
                               const welv_model::Vec3& chord, const Vec12& u, const Vec12& q) {
  assert(beam.released);
  const std::vector<int> dofs = released_dofs(beam);
  const Mat12 a = whole_local(beam, g);
  // The ends' motion carried from the nodes, local axes.
  const Vec12 ends = end_motions(beam.exc, u);
  Vec12 v;
  for (int k = 0; k < 4; ++k) v.segment<3>(3 * k) = beam.frame * ends.segment<3>(3 * k);
  // A v: the stiffness on the deformation (it annihilates the rigid motion), the geometric
  // stiffness on the deformation and the rigid rotation, the bed on the motion itself.
  const BarDeformation def = bar_deformation(beam.exc, chord, u);
  Eigen::Matrix<double, 6, 1> dl;
  dl << beam.frame * def.dt, beam.frame * def.dr;
  Vec12 av = beam.released->k_unreleased.rightCols<6>() * dl;
  if (carries_force(g)) av += unreleased_geometric_end_forces(beam, g, chord, u);
  if (beam.released->bed) av += matvec12(*beam.released->bed, v);
  // E^T (A (v + E a) - q) = 0.
  const auto r = static_cast<Eigen::Index>(dofs.size());
  Eigen::MatrixXd abb(r, r);
  Eigen::VectorXd rhs(r);
  for (Eigen::Index i = 0; i < r; ++i) {
    const int bi = dofs[static_cast<std::size_t>(i)];
    rhs(i) = q[bi] - av[bi];
    for (Eigen::Index j = 0; j < r; ++j) abb(i, j) = a(bi, dofs[static_cast<std::size_t>(j)]);
  }
  const Eigen::VectorXd opening = abb.fullPivLu().solve(rhs);
  ReleasedMotion out;
  out.end_motion = v;
  Vec12 f = av - q;
  for (Eigen::Index j = 0; j < r; ++j) {
    const int bj = dofs[static_cast<std::size_t>(j)];
    out.end_motion[bj] += opening(j);
    f += a.col(bj) * opening(j);
  }
  for (const int b : dofs) f[b] = 0.0;  // the rounding of the solve: no moment passes there
  out.end_forces = f;
  out.node_forces = forces_at_nodes(beam, f);
  if (beam.exc && carries_force(g)) {
    if (beam.exc->origin) {
      out.node_forces.segment<3>(3) +=
          link_geometric(g.origin_link, *beam.exc->origin) * Vec3d(u.segment<3>(3));
    }
    if (beam.exc->extremity) {
      out.node_forces.segment<3>(9) +=
          link_geometric(g.extremity_link, *beam.exc->extremity) * Vec3d(u.segment<3>(9));
    }
  }
  return out;
}

}  // namespace welv_elements
