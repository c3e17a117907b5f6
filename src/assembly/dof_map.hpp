// Equation numbering of the degrees of freedom, and the rotated frames of supported nodes.
//
// A full DOF is node position x 6 + component (dx, dy, dz, rx, ry, rz = 0..5), nodes in model
// order. The structure option and the supports' blocked flags lock DOFs; the others are numbered
// 0, 1, 2, ... in full-DOF order and become the equations of every assembled system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "assembly/assembly_error.hpp"
#include "elements/node_dofs.hpp"
#include "model/validated.hpp"

namespace welv_assembly {

using welv_elements::kDofsPerNode;

struct DofMap {
  std::vector<std::optional<std::size_t>> eq;  // per full DOF: equation number, absent = locked
  std::size_t n_nodes = 0;
  std::size_t n_free = 0;  // always >= 1
  // Per full DOF (empty when none is): blocked by a support, yet numbered as an equation because
  // a driver holds it itself on the fixed stiffness pattern (a unilateral contact that lifts off
  // and sticks again from pass to pass).
  std::vector<bool> held;

  // Locks the option's inactive DOFs (Plane: dz, rx, ry; Grill: dx, dy, rz) and every blocked
  // support DOF but those listed in `held` (full DOFs), then numbers the free DOFs node by
  // node. Fails when nothing is left free (NoFreeDofs).
  [[nodiscard]] static std::expected<DofMap, AssemblyError> build(
      const welv_model::ValidatedModel& model, std::span<const std::size_t> held = {});

  [[nodiscard]] bool is_held(std::size_t full_dof) const {
    return !held.empty() && held[full_dof];
  }
};

// 6x6 transform of a node whose support has a non-zero rot_alpha: blockdiag(R, R), R the rotation
// by rot_alpha about global Z, mapping the node's DOFs in the support frame to global components
// (u_global = T u_support). Stored column-major, the layout of welv_elements::Mat6, so that this
// header needs no matrix library; node_frames.hpp views it as a Mat6 for the units that multiply.
struct NodeTransform {
  std::array<double, 36> m;
};
// Absent = the node's DOFs are in global axes.
using NodeRotation = std::optional<NodeTransform>;

// The transform of node position `pos`, null when its DOFs are in global axes.
[[nodiscard]] inline const NodeTransform* transform_at(std::span<const NodeRotation> rotations,
                                                       std::size_t pos) {
  return pos < rotations.size() && rotations[pos] ? &*rotations[pos] : nullptr;
}

// One entry per node position, from the node's support frame (ValidatedModel::support_frames).
[[nodiscard]] std::vector<NodeRotation> node_rotations(const welv_model::ValidatedModel& model);

// The full DOF of each equation, in equation order.
[[nodiscard]] std::vector<std::size_t> free_dofs(const DofMap& dofs);

// The node positions whose rotation is set, ascending: the few nodes a pass over the DOFs has
// to turn, found once.
[[nodiscard]] std::vector<std::size_t> rotated_nodes(std::span<const NodeRotation> rotations);

}  // namespace welv_assembly
