#include "assembly/structure.hpp"

#include <algorithm>

#include <Eigen/Core>

namespace welv_assembly {

std::expected<Structure, AssemblyError> build_structure(const welv_model::ValidatedModel& model,
                                                       std::span<const std::size_t> held) {
  auto dofs = DofMap::build(model, held);
  if (!dofs) return std::unexpected(std::move(dofs.error()));
  Structure s;
  s.dofs = std::move(*dofs);
  s.rotations = node_rotations(model);
  s.rotated_nodes = rotated_nodes(s.rotations);
  s.free_dofs = free_dofs(s.dofs);
  s.bars = bar_kinematics(model, s.rotations);
  s.springs = elastic_springs(model);
  return s;
}

void gather_equations(const Structure& s, std::span<const double> full, std::span<double> eq) {
  for (std::size_t p = 0; p < s.dofs.n_nodes; ++p) {
    const NodeRotation& t = s.rotations[p];
    gather_node(s.dofs, t ? &*t : nullptr, p,
                Eigen::Map<const NodeValues>(full.data() + p * kDofsPerNode), eq);
  }
}

void impose_and_turn(const Structure& s,
                     std::span<const std::pair<std::size_t, double>> prescribed,
                     std::span<double> full) {
  for (const auto& [d, v] : prescribed) {
    if (d < full.size()) full[d] = v;
  }
  for (std::size_t p : s.rotated_nodes) {
    Eigen::Map<Eigen::Matrix<double, 6, 1>> node(full.data() + p * kDofsPerNode);
    const Eigen::Matrix<double, 6, 1> support_frame = node;
    node = *s.rotations[p] * support_frame;
  }
}

void scatter_equations(const Structure& s, std::span<const double> eq,
                       std::span<const std::pair<std::size_t, double>> prescribed,
                       std::span<double> full) {
  const std::size_t n = std::min(eq.size(), s.free_dofs.size());
  for (std::size_t e = 0; e < n; ++e) full[s.free_dofs[e]] = eq[e];
  impose_and_turn(s, prescribed, full);
}

}  // namespace welv_assembly
