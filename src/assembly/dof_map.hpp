// Equation numbering of the degrees of freedom, and the rotated frames of supported nodes.
//
// A full DOF is node position x 6 + component (dx, dy, dz, rx, ry, rz = 0..5), nodes in model
// order. The structure option and the supports' blocked flags lock DOFs; the others are numbered
// 0, 1, 2, ... in full-DOF order and become the equations of every assembled system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "assembly/assembly_error.hpp"
#include "elements/types.hpp"
#include "model/validated.hpp"

namespace welv_assembly {

inline constexpr std::size_t kDofsPerNode = 6;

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
// (u_global = T u_support). Absent = the node's DOFs are in global axes.
using NodeRotation = std::optional<welv_elements::Mat6>;

// One entry per node position, from the node's support frame (ValidatedModel::support_frames).
[[nodiscard]] std::vector<NodeRotation> node_rotations(const welv_model::ValidatedModel& model);

// The full DOF of each equation, in equation order.
[[nodiscard]] std::vector<std::size_t> free_dofs(const DofMap& dofs);

// The node positions whose rotation is set, ascending: the few nodes a pass over the DOFs has
// to turn, found once.
[[nodiscard]] std::vector<std::size_t> rotated_nodes(std::span<const NodeRotation> rotations);

// The six values of one node, dx .. rz.
using NodeValues = Eigen::Matrix<double, 6, 1>;

// The one pair of conversions of a node's six values between global axes and its equations;
// `t` is the node's support-frame transform, null when it has none.
//
// Turns a node's six values from global axes into its DOF frame (T^T), or copies them when `t`
// is null: the turn of gather_node, for writers that keep a full layout in node frames.
[[nodiscard]] NodeValues to_node_frame(const welv_elements::Mat6* t, const NodeValues& global);

// How gather_node places a value at its equation: written over it, or added to it.
enum class Place : std::uint8_t { Write, Add };

// Gathers: `global` turned into the node's DOF frame (to_node_frame) and written at (or, with
// Place::Add, added to) its free equations of `eq`; the values of locked DOFs are dropped.
void gather_node(const DofMap& dofs, const welv_elements::Mat6* t, std::size_t node_pos,
                 const NodeValues& global, std::span<double> eq, Place place = Place::Write);

// Scatters: the node's six values in global axes, from its free equations in `eq` (an equation
// beyond `eq` reads 0, as a locked DOF does), then the `prescribed` values (full DOF, value) of
// its DOFs in list order (a later entry for the same DOF wins), then turned to global axes (T).
[[nodiscard]] NodeValues scatter_node(const DofMap& dofs, const welv_elements::Mat6* t,
                                      std::size_t node_pos, std::span<const double> eq,
                                      std::span<const std::pair<std::size_t, double>> prescribed);

// T12^T K T12 with T12 = blockdiag(T of n1, T of n2) (identity where a node has no rotation):
// a 12x12 bar matrix in global axes expressed in its end nodes' frames. Unchanged when neither
// node is rotated.
[[nodiscard]] welv_elements::Mat12 apply_nodal_rot(const welv_elements::Mat12& k,
                                                   std::span<const NodeRotation> rotations,
                                                   std::size_t n1_pos, std::size_t n2_pos);

}  // namespace welv_assembly
