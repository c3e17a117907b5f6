/*
 * Builds the weights that make entries of different units comparable, and measures vectors with
 * them. The matrix overload feeds the stiffness diagonal and the rotation flags to the span
 * overload, whose `force` and `motion` lists are reciprocal entry by entry.
 */
#include "analysis/base/dof_scale.hpp"

#include <algorithm>
#include <cmath>

#include "assembly/dof_map.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_analysis {

DofScale dof_scale(std::span<const double> diagonal, std::span<const std::uint8_t> rotation) {
  const std::size_t n = diagonal.size();
  const auto usable = [](double d) { return std::isfinite(d) && d > 0.0; };
  // The largest usable diagonal of each kind: translations [0], rotations [1].
  double largest[2] = {0.0, 0.0};
  for (std::size_t i = 0; i < n; ++i) {
    // An equation past the end of `rotation` counts as a translation.
    const std::size_t kind = i < rotation.size() && rotation[i] != 0 ? 1 : 0;
    if (usable(diagonal[i])) largest[kind] = std::max(largest[kind], diagonal[i]);
  }
  DofScale s;
  s.force.resize(n);
  s.motion.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t kind = i < rotation.size() && rotation[i] != 0 ? 1 : 0;
    double d = diagonal[i];
    // Diagonals {4, 0, 9}, all translations: the 0 takes 9, so its motion weight is 3 and its
    // force weight 1/3.
    if (!usable(d)) d = largest[kind] > 0.0 ? largest[kind] : 1.0;
    s.motion[i] = std::sqrt(d);
    s.force[i] = 1.0 / s.motion[i];
  }
  return s;
}

std::vector<std::uint8_t> rotation_equations(const welv_assembly::DofMap& dofs) {
  std::vector<std::uint8_t> rotation(dofs.n_free, 0);
  for (std::size_t d = 0; d < dofs.eq.size(); ++d) {
    // A DOF without an equation number is skipped.
    if (const auto& e = dofs.eq[d]; e && *e < rotation.size()) {
      rotation[*e] = d % welv_assembly::kDofsPerNode >= 3 ? 1 : 0;
    }
  }
  return rotation;
}

DofScale dof_scale(const welv_solver::CscMatrix& k, const welv_assembly::DofMap& dofs) {
  return dof_scale(welv_solver::csc_diagonal(k), rotation_equations(dofs));
}

double scaled_max(std::span<const double> v, std::span<const double> w) {
  double m = 0.0;
  const std::size_t n = std::min(v.size(), w.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double a = std::fabs(v[i]) * w[i];
    // std::max(m, a) would keep m when a is NaN and so lose it.
    if (std::isnan(a)) return a;
    m = std::max(m, a);
  }
  return m;
}

}  // namespace welv_analysis
