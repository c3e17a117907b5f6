// The linear beam as an element of a nonlinear system (elements/element.hpp): its stiffness at
// the nodes is its tangent at every state and the resisting forces are that stiffness times the
// state. A system of these elements is the linear problem, solved by one Newton iteration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "elements/element.hpp"
#include "elements/node_dofs.hpp"
#include "elements/types.hpp"

namespace welv_elements {

struct LinearBeamElement {
  static constexpr int kDofs = 12;
  using State = Vec12;
  struct Eval {
    Mat12 k_t;
    Vec12 f_global;
  };
  using Refusal = NoRefusal;

  // The stiffness as assembled, DOFs in the end nodes' frames (beam_global_stiffness, then the
  // support frames).
  Mat12 k = Mat12::Zero();
  std::size_t node_i = 0;  // node positions of the origin and the extremity
  std::size_t node_j = 0;
  std::int64_t bar_id = 0;
};

[[nodiscard]] inline std::size_t element_dof(const LinearBeamElement& e, int k) {
  return (k < 6 ? e.node_i : e.node_j) * kDofsPerNode + static_cast<std::size_t>(k % 6);
}

[[nodiscard]] inline std::int64_t element_id(const LinearBeamElement& e) { return e.bar_id; }

[[nodiscard]] inline std::expected<LinearBeamElement::Eval, NoRefusal> eval(
    const LinearBeamElement& e, const Vec12& u) {
  return LinearBeamElement::Eval{e.k, e.k * u};
}

}  // namespace welv_elements
