// The end state of one beam in one case and the field inside its span: internal forces and
// displacements at any point, exact for the span loads it carries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "elements/span_loads.hpp"

namespace welv_elements {

// One bar of one case. The first 39 values (bar id and 38 doubles) form the
// stored record; `point_loads` lists the concentrated span loads beside it.
struct BarForces {
  std::int64_t bar = 0;
  double length = 0.0;
  // Local end forces applied by the nodes on the bar: origin N, Ty, Tz, Mx, My,
  // Mz (0..5), then extremity (6..11).
  std::array<double, 12> f_local{};
  // Local end displacements: origin dx, dy, dz, rx, ry, rz (0..5), extremity (6..11).
  std::array<double, 12> d_local{};
  double eiy = 0.0;
  double eiz = 0.0;
  double gasy = 0.0;  // 0: no shear deformation in y
  double gasz = 0.0;  // 0: no shear deformation in z
  // Per local axis x, y, z: c0, c1, c2 of w(xi) = c0 + c1 xi + c2 xi^2 per unit length.
  std::array<std::array<double, 3>, 3> span_load{};
  std::vector<SpanPointLoad> point_loads;

  bool operator==(const BarForces&) const = default;

  // Internal force `component` (0..5: N, Ty, Tz, Mx, My, Mz) at relative
  // abscissa xi; N positive in tension. xi is not clamped: values outside
  // [0, 1] extrapolate the same expressions. NaN for a component above 5.
  [[nodiscard]] double force_at(std::size_t component, double xi) const;
  // The six internal forces N, Ty, Tz, Mx, My, Mz at xi.
  [[nodiscard]] std::array<double, 6> forces_at(double xi) const;
  // The six local displacements dx, dy, dz, rx, ry, rz at xi (shear strain
  // included in the slopes).
  [[nodiscard]] std::array<double, 6> local_disp_at(double xi) const;
};

}  // namespace welv_elements
