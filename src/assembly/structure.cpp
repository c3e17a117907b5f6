#include "assembly/structure.hpp"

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

}  // namespace welv_assembly
