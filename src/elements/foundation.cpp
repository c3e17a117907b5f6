/*
 * Integrates a distributed stiffness times products of the bar's shape functions into a 12 x 12
 * local matrix, with linear shapes for axial and torsional bedding and cubic Hermite shapes for
 * bending. Uniform bedding uses closed-form coefficients; zoned bedding is cut into clamped
 * intervals, each integrated by Gauss quadrature. The helpers add into the matrix they are given,
 * so it must be initialised first.
 */
#include "elements/foundation.hpp"

#include <algorithm>
#include <array>

#include "elements/gauss.hpp"
#include "model/bar.hpp"

namespace welv_elements {

namespace {

// Two-node bar term c * [[2, 1], [1, 2]] on DOFs (i, j): the consistent linear-shape matrix.
void add_linear_pair(Mat12& k, int i, int j, double c) {
  k(i, i) += 2.0 * c;
  k(j, j) += 2.0 * c;
  k(i, j) += c;
  k(j, i) += c;
}

struct Interval {
  double a = 0.0;
  double b = 0.0;
};

// A zone wholly past the bar collapses to a point: with length 5, [6, 8] becomes [5, 5]. Callers
// therefore test a >= b after clamping.
Interval clamp_zone(double a, double b, double length) {
  return {std::clamp(a, 0.0, length), std::clamp(b, 0.0, length)};
}

// Linear shapes on DOFs (i, j), integrated over the zone by the Gauss rule.
void add_linear_zone(Mat12& k, int i, int j, double modulus, double length, Interval z) {
  const std::array<int, 2> dofs{i, j};
  for (std::size_t g = 0; g < kGauss8Nodes.size(); ++g) {
    // The shapes span the whole bar, so xi is a fraction of its length, not of the zone: for
    // length 10 and zone [2, 6], node 0.5 gives xi = 0.4.
    const double xi = z.a / length + (z.b / length - z.a / length) * kGauss8Nodes[g];
    const double w = kGauss8Weights[g] * (z.b - z.a);
    const std::array<double, 2> n{1.0 - xi, xi};
    for (int p = 0; p < 2; ++p) {
      for (int q = 0; q < 2; ++q) k(dofs[p], dofs[q]) += modulus * w * n[p] * n[q];
    }
  }
}

}  // namespace

void add_foundation_block(Mat12& k, PlaneDofs p, double modulus, double length, double sign) {
  const double a = modulus * length / 420.0;
  const double l = length;
  const double s = sign;
  // The translation terms sum to (156 + 156 + 2 * 54) a = modulus * length, the full bedding under
  // a unit rigid translation.
  add_symmetric(k, p.d1, p.d1, 156.0 * a);
  add_symmetric(k, p.d2, p.d2, 156.0 * a);
  add_symmetric(k, p.d1, p.d2, 54.0 * a);
  add_symmetric(k, p.r1, p.r1, 4.0 * a * l * l);
  add_symmetric(k, p.r2, p.r2, 4.0 * a * l * l);
  add_symmetric(k, p.r1, p.r2, -3.0 * a * l * l);
  add_symmetric(k, p.d1, p.r1, 22.0 * a * l * s);
  add_symmetric(k, p.d1, p.r2, -13.0 * a * l * s);
  add_symmetric(k, p.d2, p.r1, 13.0 * a * l * s);
  add_symmetric(k, p.d2, p.r2, -22.0 * a * l * s);
}

Mat12 foundation_stiffness_uniform(const welv_model::SoilProps& soil, double length) {
  Mat12 k = Mat12::Zero();
  // With kfx = 6 and length 2, c = 2: diagonals 4, couplings 2, summing to kfx * length = 12.
  if (soil.kfx != 0.0) add_linear_pair(k, 0, 6, soil.kfx * length / 6.0);
  if (soil.kmx != 0.0) add_linear_pair(k, 3, 9, soil.kmx * length / 6.0);
  if (soil.kfy != 0.0) add_foundation_block(k, kPlaneXY, soil.kfy, length, kSignXY);
  if (soil.kfz != 0.0) add_foundation_block(k, kPlaneXZ, soil.kfz, length, kSignXZ);
  return k;
}

void add_foundation_block_zone(Mat12& k, PlaneDofs p, double modulus, double length,
                               double sign, double a, double b) {
  const Interval z = clamp_zone(a, b, length);
  if (modulus == 0.0 || z.a >= z.b) return;
  const std::array<int, 4> dofs{p.d1, p.r1, p.d2, p.r2};
  const double sl = sign * length;
  for (std::size_t g = 0; g < kGauss8Nodes.size(); ++g) {
    const double xi = z.a / length + (z.b / length - z.a / length) * kGauss8Nodes[g];
    const double w = kGauss8Weights[g] * (z.b - z.a);
    const double xi2 = xi * xi;
    const double xi3 = xi2 * xi;
    // Same order as dofs. The sign sits in the rotation shapes, so it flips displacement-rotation
    // couplings and cancels in rotation-rotation terms. Products reach degree six in xi.
    const std::array<double, 4> h{1.0 - 3.0 * xi2 + 2.0 * xi3, sl * (xi - 2.0 * xi2 + xi3),
                                  3.0 * xi2 - 2.0 * xi3, sl * (xi3 - xi2)};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) k(dofs[r], dofs[c]) += modulus * w * h[r] * h[c];
    }
  }
}

Mat12 foundation_stiffness_zone(const welv_model::SoilProps& soil, double length, double a,
                                double b) {
  Mat12 k = Mat12::Zero();
  const Interval z = clamp_zone(a, b, length);
  if (z.a >= z.b) return k;
  if (soil.kfx != 0.0) add_linear_zone(k, 0, 6, soil.kfx, length, z);
  if (soil.kmx != 0.0) add_linear_zone(k, 3, 9, soil.kmx, length, z);
  add_foundation_block_zone(k, kPlaneXY, soil.kfy, length, kSignXY, z.a, z.b);
  add_foundation_block_zone(k, kPlaneXZ, soil.kfz, length, kSignXZ, z.a, z.b);
  return k;
}

Mat12 foundation_stiffness_zones(std::span<const welv_model::SoilZone> zones, double length) {
  Mat12 k = Mat12::Zero();
  // Ends must ascend: 4, 3, 6 would count the stretch from 3 to 4 twice. Past the last end nothing
  // is added.
  double start = 0.0;
  for (const welv_model::SoilZone& zone : zones) {
    k += foundation_stiffness_zone(zone.props, length, start, zone.x_end);
    start = zone.x_end;
  }
  return k;
}

}  // namespace welv_elements
