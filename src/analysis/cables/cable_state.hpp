// A cable state and its linearisation: every cable element evaluated at a displacement state,
// nodal forces added into full-layout vectors in the nodes' DOF frames, and a cable's anchor
// forces differentiated with respect to its unstrained length.
//
// Cable statics runs on these; so do the analyses that linearise a converged cable state (saved
// tangents, form finding, cable adjustment). A cable's tangent as a 12x12 two-node matrix is in
// cable_tangent_block.hpp, for the units that write it; the coupled tangent of frame and cables
// on its fixed pattern in cable_coupled.hpp.
//
// Conventions. A full-layout vector holds six values per node (dx, dy, dz, rx, ry, rz), node
// position p at 6p .. 6p+5. The anchor forces of a cable are the forces it exerts on its two
// nodes, global axes; the frame resists them with their negation. At a node whose support frame
// is rotated (rotation T = blockdiag(R, R) about global Z) the DOFs are in that frame: a global
// force f enters as R^T f, and a two-node matrix K in global axes as T^T K T.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "analysis/cables/cable_static_error.hpp"
#include "assembly/dof_map.hpp"
#include "cable/element3.hpp"
#include "cable/kernel.hpp"
#include "model/cable_element.hpp"
#include "model/index.hpp"

namespace welv_analysis::cables {

using welv_assembly::NodeRotation;
using welv_cable::CableElementForces;

// One cable solved at its anchors' current positions.
struct EvaluatedCable {
  std::size_t n1 = 0;  // node position of anchor 1
  std::size_t n2 = 0;  // node position of anchor 2
  CableElementForces forces;
};

// Every cable of `cables` (in list order) solved with anchors at their node's coordinates plus
// the node's three translations in `u_full` (global axes). `node_pos` maps node ids to
// positions and must hold both anchors of every cable (a validated model's index does);
// `coords` holds the node coordinates by position. Fails with the first cable, in list order,
// that the kernel refuses (Cable, with the cable's id).
[[nodiscard]] std::expected<std::vector<EvaluatedCable>, CableStaticError> eval_cables_at_state(
    std::span<const welv_model::CableElement> cables, const welv_model::IdMap& node_pos,
    std::span<const welv_model::Vec3> coords, std::span<const double> u_full,
    const welv_cable::CatenaryOptions& options);

// The rows and columns of a cable's two-node matrix that it fills: the translations of anchor 1,
// then those of anchor 2 (the numbering of a 12x12 two-node matrix).
inline constexpr std::array<int, 6> kAnchorTranslations = {0, 1, 2, 6, 7, 8};

// out[6p + k] += f'_k for k = 0, 1, 2, f' being the global force f in the DOF frame of node p.
void add_force_at_node(std::span<double> out, std::span<const NodeRotation> rotations,
                       std::size_t p, const std::array<double, 3>& f);

// `out` (full layout) := the derivative with respect to L0 of the cable's anchor forces, anchors
// held, in the anchors' DOF frames: anchor 1 (at node position n1) gets (dH e_h, dV1), anchor 2
// (at n2) gets (-dH e_h, -(dV1 + w)), w being the cable's weight per unstrained length.
void cable_l0_rhs_full(std::span<double> out, std::size_t n1, std::size_t n2,
                       const CableElementForces& forces, std::span<const NodeRotation> rotations,
                       double w);

}  // namespace welv_analysis::cables
