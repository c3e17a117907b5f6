#include "analysis/cables/cable_state.hpp"

#include <algorithm>
#include <utility>

#include "analysis/cables/cable_tangent_block.hpp"
#include "assembly/node_frames.hpp"
#include "elements/catenary_element.hpp"

namespace welv_analysis::cables {

using welv_assembly::kDofsPerNode;

std::expected<std::vector<EvaluatedCable>, CableStaticError> eval_cables_at_state(
    std::span<const welv_model::CableElement> cables, const welv_model::IdMap& node_pos,
    std::span<const welv_model::Vec3> coords, std::span<const double> u_full,
    const welv_cable::CatenaryOptions& options) {
  std::vector<EvaluatedCable> out;
  out.reserve(cables.size());
  const auto at = [&](std::size_t p) {
    return welv_elements::Vec3d(coords[p].x, coords[p].y, coords[p].z);
  };
  for (const welv_model::CableElement& c : cables) {
    welv_elements::CatenaryElement element;
    element.node_i = node_pos.at(c.n1);
    element.node_j = node_pos.at(c.n2);
    element.cable_id = c.id;
    element.x_i = at(element.node_i);
    element.x_j = at(element.node_j);
    element.l0 = c.l0;
    element.ea = c.ea;
    element.w = c.w;
    element.options = options;
    welv_elements::Vec6 u;
    for (int k = 0; k < 6; ++k) u[k] = u_full[welv_elements::element_dof(element, k)];
    auto evaluated = welv_elements::eval(element, u);
    if (!evaluated) {
      return std::unexpected(
          CableStaticError{CableStaticError::Cable{c.id, std::move(evaluated.error())}});
    }
    out.push_back(EvaluatedCable{element.node_i, element.node_j, std::move(evaluated->forces)});
  }
  return out;
}

welv_elements::Mat12 cable_tangent_block(const EvaluatedCable& cable,
                                         std::span<const NodeRotation> rotations) {
  // k_pair is the tangent of the resisting forces (-force1, -force2) with respect to the anchor
  // translations, global axes: its 3x3 blocks land on the translation rows and columns of the
  // two nodes.
  const welv_cable::Mat6 pair = cable.forces.k_pair();
  welv_elements::Mat12 k = welv_elements::Mat12::Zero();
  for (std::size_t i = 0; i < 6; ++i) {
    for (std::size_t j = 0; j < 6; ++j) {
      k(kAnchorTranslations[i], kAnchorTranslations[j]) = pair[i][j];
    }
  }
  return welv_assembly::apply_nodal_rot(k, rotations, cable.n1, cable.n2);
}

void add_force_at_node(std::span<double> out, std::span<const NodeRotation> rotations,
                       std::size_t p, const std::array<double, 3>& f) {
  double* at = out.data() + p * kDofsPerNode;
  const NodeRotation& t = rotations[p];
  welv_assembly::NodeValues global = welv_assembly::NodeValues::Zero();
  global.head<3>() = Eigen::Vector3d(f[0], f[1], f[2]);
  const welv_assembly::NodeValues framed = welv_assembly::to_node_frame(t ? &*t : nullptr, global);
  for (std::size_t k = 0; k < 3; ++k) at[k] += framed[static_cast<int>(k)];
}

void cable_l0_rhs_full(std::span<double> out, std::size_t n1, std::size_t n2,
                       const CableElementForces& forces, std::span<const NodeRotation> rotations,
                       double w) {
  std::fill(out.begin(), out.end(), 0.0);
  // Anchors held, F d(H, V1) + (∂lx/∂L0, ∂lz/∂L0) dL0 = 0 gives (dH, dV1) per unit L0. The
  // force on anchor 1 is (H e_h, V1) and that on anchor 2 (-H e_h, -(V1 + w L0)): the extra
  // length also adds its weight w to anchor 2's vertical pull.
  const auto [dh, dv1] = forces.planar.d_dl0();
  const auto& e = forces.e_h;
  add_force_at_node(out, rotations, n1, {dh * e[0], dh * e[1], dv1});
  add_force_at_node(out, rotations, n2, {-dh * e[0], -dh * e[1], -(dv1 + w)});
}

}  // namespace welv_analysis::cables
