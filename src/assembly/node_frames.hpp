// The node frames of the equations: a node's six values turned between global axes and its
// support frame, and gathered into or scattered from its equations. Kept apart from dof_map.hpp
// so that only the units that do this arithmetic see the matrix types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include <Eigen/Core>

#include "assembly/dof_map.hpp"
#include "elements/types.hpp"

namespace welv_assembly {

// A node's transform as the 6x6 matrix it stores; no copy is made.
[[nodiscard]] inline Eigen::Map<const welv_elements::Mat6> as_mat6(const NodeTransform& t) {
  return Eigen::Map<const welv_elements::Mat6>(t.m.data());
}

// The six values of one node, dx .. rz.
using NodeValues = Eigen::Matrix<double, 6, 1>;

// The one pair of conversions of a node's six values between global axes and its equations;
// `t` is the node's support-frame transform, null when it has none.
//
// Turns a node's six values from global axes into its DOF frame (T^T), or copies them when `t`
// is null: the turn of gather_node, for writers that keep a full layout in node frames.
[[nodiscard]] NodeValues to_node_frame(const NodeTransform* t, const NodeValues& global);

// How gather_node places a value at its equation: written over it, or added to it.
enum class Place : std::uint8_t { Write, Add };

// Gathers: `global` turned into the node's DOF frame (to_node_frame) and written at (or, with
// Place::Add, added to) its free equations of `eq`; the values of locked DOFs are dropped.
void gather_node(const DofMap& dofs, const NodeTransform* t, std::size_t node_pos,
                 const NodeValues& global, std::span<double> eq, Place place = Place::Write);

// Gathers a full layout whose values are already in node frames (6 per node, as the writers
// that use to_node_frame keep it) into `eq`: gather_node node by node, with no turn.
void gather_framed(const DofMap& dofs, std::span<const double> framed, std::span<double> eq);

// Scatters: the node's six values in global axes, from its free equations in `eq` (an equation
// beyond `eq` reads 0, as a locked DOF does), then the `prescribed` values (full DOF, value) of
// its DOFs in list order (a later entry for the same DOF wins), then turned to global axes (T).
[[nodiscard]] NodeValues scatter_node(const DofMap& dofs, const NodeTransform* t,
                                      std::size_t node_pos, std::span<const double> eq,
                                      std::span<const std::pair<std::size_t, double>> prescribed);

// T12^T K T12 with T12 = blockdiag(T of n1, T of n2) (identity where a node has no rotation):
// a 12x12 bar matrix in global axes expressed in its end nodes' frames. Unchanged when neither
// node is rotated.
[[nodiscard]] welv_elements::Mat12 apply_nodal_rot(const welv_elements::Mat12& k,
                                                   std::span<const NodeRotation> rotations,
                                                   std::size_t n1_pos, std::size_t n2_pos);

}  // namespace welv_assembly
