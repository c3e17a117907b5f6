// The elastic catenary cable as an element (elements/element.hpp): a thin adapter over the cable
// kernels of src/cable/. Its DOFs are the translations of its two anchor nodes; its resisting
// forces are the negated forces the cable exerts on them, its tangent their derivative.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include <Eigen/Core>

#include "cable/cable_error.hpp"
#include "cable/element3.hpp"
#include "cable/kernel.hpp"
#include "elements/node_dofs.hpp"
#include "elements/types.hpp"

namespace welv_elements {

using Mat6 = Eigen::Matrix<double, 6, 6>;
using Vec6 = Eigen::Matrix<double, 6, 1>;

struct CatenaryElement {
  static constexpr int kDofs = 6;
  using State = Vec6;  // anchor 1 dx, dy, dz, then anchor 2
  struct Eval {
    Mat6 k_t;
    Vec6 f_global;
    welv_cable::CableElementForces forces;  // end forces, tensions, the plane
  };
  using Refusal = welv_cable::CableError;

  std::size_t node_i = 0;  // node positions of the two anchors
  std::size_t node_j = 0;
  std::int64_t cable_id = 0;
  Vec3d x_i = Vec3d::Zero();  // initial anchor coordinates, global axes, z up
  Vec3d x_j = Vec3d::Zero();
  double l0 = 0.0;  // unstressed length
  double ea = 0.0;
  double w = 0.0;   // weight per unstressed length
  welv_cable::CatenaryOptions options;
};

[[nodiscard]] inline std::size_t element_dof(const CatenaryElement& e, int k) {
  return (k < 3 ? e.node_i : e.node_j) * kDofsPerNode + static_cast<std::size_t>(k % 3);
}

[[nodiscard]] inline std::int64_t element_id(const CatenaryElement& e) { return e.cable_id; }

// The cable whose anchors have moved by u from their initial coordinates; its refusals are
// solve_cable_element's.
[[nodiscard]] std::expected<CatenaryElement::Eval, welv_cable::CableError> eval(
    const CatenaryElement& e, const Vec6& u);

}  // namespace welv_elements
