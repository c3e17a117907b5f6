/*
 * Turns the structure option and the supports into an equation numbering, and carries nodal values
 * between global axes and that numbering. The map and the node rotations are built first, from the
 * same validated model; the gather and scatter functions then take them as arguments, so nothing
 * is shared behind the callers' backs. Gathering turns a global vector into the node's support
 * frame and drops locked components, while scattering fills the frame values and turns them back
 * to global axes.
 */
#include "assembly/dof_map.hpp"
#include "assembly/node_frames.hpp"

#include <cmath>

#include "elements/frame.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "model/support.hpp"

namespace welv_assembly {

using welv_elements::Mat12;
using welv_elements::Mat6;

std::expected<DofMap, AssemblyError> DofMap::build(const welv_model::ValidatedModel& validated,
                                                   std::span<const std::size_t> held) {
  const welv_model::Model& model = validated.model;
  const std::size_t n_nodes = model.nodes.size();
  std::vector<bool> locked(n_nodes * kDofsPerNode, false);

  // Components that the structure option leaves out of the analysis.
  for (std::size_t c = 0; c < kDofsPerNode; ++c) {
    if (!welv_model::option_locks_dof(model.option, c)) continue;
    for (std::size_t p = 0; p < n_nodes; ++p) locked[p * kDofsPerNode + c] = true;
  }

  // Blocked flags lock whatever the support kind (springs and unilateral signs act elsewhere).
  for (std::size_t i = 0; i < model.supports.size(); ++i) {
    // The support's node as a position, ready for indexing. Flags only ever set a lock, so several
    // supports on one node lock the union of their blocked components.
    const std::size_t p = validated.supports[i];
    for (std::size_t c = 0; c < kDofsPerNode; ++c) {
      if (model.supports[i].blocked[c]) locked[p * kDofsPerNode + c] = true;
    }
  }

  DofMap map;
  // Must follow both locking passes, since it reopens DOFs they closed: a held DOF gets an
  // equation like a free one, and `held` records the difference.
  if (!held.empty()) {
    map.held.assign(locked.size(), false);
    for (std::size_t d : held) {
      map.held[d] = true;
      locked[d] = false;
    }
  }
  map.n_nodes = n_nodes;
  map.eq.resize(locked.size());
  // Ascending order makes equation numbers rise with the full DOF. If only DOFs 0 to 2 are locked,
  // DOF 3 gets equation 0 and DOF 6 equation 3.
  for (std::size_t d = 0; d < locked.size(); ++d) {
    if (!locked[d]) map.eq[d] = map.n_free++;
  }
  if (map.n_free == 0) return std::unexpected(AssemblyError{AssemblyError::NoFreeDofs{}});
  return map;
}

std::vector<NodeRotation> node_rotations(const welv_model::ValidatedModel& validated) {
  std::vector<NodeRotation> rotations(validated.support_frames.size());
  for (std::size_t p = 0; p < rotations.size(); ++p) {
    if (!validated.support_frames[p]) continue;
    const double alpha = *validated.support_frames[p];
    const double c = std::cos(alpha);
    const double sn = std::sin(alpha);
    Mat6 t = Mat6::Zero();
    // The same rotation about Z fills the translations (o = 0) and the rotations (o = 3).
    for (int b = 0; b < 2; ++b) {
      const int o = 3 * b;
      t(o + 0, o + 0) = c;
      t(o + 0, o + 1) = -sn;
      t(o + 1, o + 0) = sn;
      t(o + 1, o + 1) = c;
      t(o + 2, o + 2) = 1.0;
    }
    NodeTransform stored;
    Eigen::Map<Mat6>(stored.m.data()) = t;
    rotations[p] = stored;
  }
  return rotations;
}

std::vector<std::size_t> free_dofs(const DofMap& dofs) {
  std::vector<std::size_t> out(dofs.n_free);
  for (std::size_t d = 0; d < dofs.eq.size(); ++d) {
    if (dofs.eq[d]) out[*dofs.eq[d]] = d;
  }
  return out;
}

std::vector<std::size_t> rotated_nodes(std::span<const NodeRotation> rotations) {
  std::vector<std::size_t> out;
  for (std::size_t p = 0; p < rotations.size(); ++p) {
    if (rotations[p]) out.push_back(p);
  }
  return out;
}

Mat12 apply_nodal_rot(const Mat12& k, std::span<const NodeRotation> rotations, std::size_t n1_pos,
                      std::size_t n2_pos) {
  const NodeRotation& r1 = rotations[n1_pos];
  const NodeRotation& r2 = rotations[n2_pos];
  // Without a rotation at either end the matrix is returned unchanged, with no product and no
  // rounding.
  if (!r1 && !r2) return k;
  Mat12 t = Mat12::Identity();
  if (r1) t.block<6, 6>(0, 0) = as_mat6(*r1);
  if (r2) t.block<6, 6>(6, 6) = as_mat6(*r2);
  return welv_elements::congruence12(k, t);
}

NodeValues to_node_frame(const NodeTransform* t, const NodeValues& global) {
  // The transpose inverts the rotation. With alpha at 90 degrees, a global (1, 0) becomes (0, -1)
  // in the frame.
  return t ? NodeValues(as_mat6(*t).transpose() * global) : global;
}

void gather_node(const DofMap& dofs, const NodeTransform* t, std::size_t node_pos,
                 const NodeValues& global, std::span<double> eq, Place place) {
  const NodeValues framed = to_node_frame(t, global);
  for (std::size_t c = 0; c < kDofsPerNode; ++c) {
    const auto& e = dofs.eq[node_pos * kDofsPerNode + c];
    if (!e) continue;
    const double v = framed[static_cast<int>(c)];
    if (place == Place::Add) {
      eq[*e] += v;
    } else {
      eq[*e] = v;
    }
  }
}

void gather_framed(const DofMap& dofs, std::span<const double> framed, std::span<double> eq) {
  for (std::size_t p = 0; p < dofs.n_nodes; ++p) {
    gather_node(dofs, nullptr, p, Eigen::Map<const NodeValues>(framed.data() + p * kDofsPerNode),
                eq);
  }
}

NodeValues scatter_node(const DofMap& dofs, const NodeTransform* t, std::size_t node_pos,
                        std::span<const double> eq,
                        std::span<const std::pair<std::size_t, double>> prescribed) {
  const std::size_t first = node_pos * kDofsPerNode;
  NodeValues u = NodeValues::Zero();
  for (std::size_t c = 0; c < kDofsPerNode; ++c) {
    const auto& e = dofs.eq[first + c];
    // Locked components, and equations beyond the end of `eq`, stay zero.
    if (e && *e < eq.size()) u[static_cast<int>(c)] = eq[*e];
  }
  // Prescribed values are keyed by full DOF and override the solved ones. They are written before
  // the turn below, so they are read in the support frame.
  for (const auto& [d, v] : prescribed) {
    if (d >= first && d < first + kDofsPerNode) u[static_cast<int>(d - first)] = v;
  }
  if (t) {
    const NodeValues frame = u;
    u = as_mat6(*t) * frame;
  }
  return u;
}

}  // namespace welv_assembly
