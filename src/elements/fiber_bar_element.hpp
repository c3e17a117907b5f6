// A force-based fibre bar as an element of a nonlinear system (elements/element.hpp), and the
// element of a frame that mixes fibre bars with linear beams.
//
// The fibre element's state determination iterates from a starting point: the bar's last
// accepted FrameEval, which the driver owns and the element reads through `accepted` (the
// system's `eval(e, u)` takes the state alone). Displacements are small: the end displacements
// are turned into the bar's local axes by its fixed frame, and the basic deformations follow by
// the compatibility matrix.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "elements/element.hpp"
#include "elements/fiber_frame.hpp"
#include "elements/linear_element.hpp"
#include "elements/node_dofs.hpp"
#include "elements/types.hpp"

namespace welv_elements {

// T^T K T with T = diag(R, R, R, R): a local 12 x 12 matrix in global axes.
[[nodiscard]] inline Mat12 congruence12(const Mat3& r, const Mat12& k) {
  Mat12 t = Mat12::Zero();
  for (int b = 0; b < 4; ++b) t.block<3, 3>(3 * b, 3 * b) = r;
  return t.transpose() * k * t;
}

struct FiberBarElement {
  fiber_frame::FiberFrameElement frame;
  Mat3 r = Mat3::Identity();  // rows: the local axes in global components
  double l = 0.0;
  std::size_t node_i = 0;
  std::size_t node_j = 0;
  std::int64_t bar_id = 0;
  welv_fiber::engine::StateOptions section;
  welv_fiber::engine::StateOptions element;
  // The last accepted state, owned by the driver (none before the first accepted step).
  const std::optional<fiber_frame::FrameEval>* accepted = nullptr;
};

// One bar of a material-nonlinear frame: a linear beam or a fibre bar.
struct FrameBarElement {
  static constexpr int kDofs = 12;
  using State = Vec12;
  struct Eval {
    Mat12 k_t;
    Vec12 f_global;
    std::optional<fiber_frame::FrameEval> frame;  // fibre bars only
  };
  using Refusal = fiber_frame::FrameElemError;

  std::variant<LinearBeamElement, FiberBarElement> kind;
};

[[nodiscard]] inline std::size_t element_dof(const FrameBarElement& e, int k) {
  return std::visit(
      [k](const auto& el) {
        return (k < 6 ? el.node_i : el.node_j) * kDofsPerNode + std::size_t(k % 6);
      },
      e.kind);
}

[[nodiscard]] inline std::int64_t element_id(const FrameBarElement& e) {
  return std::visit([](const auto& el) { return el.bar_id; }, e.kind);
}

// The local end displacements of a fibre bar at the global state u.
[[nodiscard]] inline Vec12 to_local(const Mat3& r, const Vec12& u) {
  Vec12 loc;
  for (int b = 0; b < 4; ++b) loc.segment<3>(3 * b) = r * u.segment<3>(3 * b);
  return loc;
}

// How far the global end forces of a fibre bar may be from the exact state when its basic
// forces are known to within `dq` (all in magnitude): the local end forces of `dq` — axial force
// and torsion, the shears its end moments make over the length, the end moments — turned to
// global axes through |R^T|.
[[nodiscard]] inline Vec12 end_force_bounds(const FiberBarElement& f,
                                            const fiber_frame::Vec6& dq) {
  const double shear_y = (dq[2] + dq[3]) / f.l;
  const double shear_z = (dq[4] + dq[5]) / f.l;
  const std::array<Eigen::Vector3d, 4> local{
      Eigen::Vector3d{dq[0], shear_y, shear_z}, Eigen::Vector3d{dq[1], dq[4], dq[2]},
      Eigen::Vector3d{dq[0], shear_y, shear_z}, Eigen::Vector3d{dq[1], dq[5], dq[3]}};
  const Mat3 rt = f.r.transpose().cwiseAbs();
  Vec12 out;
  for (int b = 0; b < 4; ++b) out.segment<3>(3 * b) = rt * local[b];
  return out;
}

[[nodiscard]] inline std::expected<FrameBarElement::Eval, FrameBarElement::Refusal> eval(
    const FrameBarElement& e, const Vec12& u) {
  using Result = std::expected<FrameBarElement::Eval, FrameBarElement::Refusal>;
  if (const auto* lin = std::get_if<LinearBeamElement>(&e.kind)) {
    return FrameBarElement::Eval{lin->k, lin->k * u, std::nullopt};
  }
  const FiberBarElement& f = std::get<FiberBarElement>(e.kind);
  const auto v = fiber_frame::basic_deformations(to_local(f.r, u), f.l);
  const fiber_frame::FrameEval* warm =
      f.accepted && *f.accepted ? &**f.accepted : nullptr;
  auto state = fiber_frame::eval(f.frame, v, warm, f.section, f.element);
  if (!state) return Result(std::unexpect, std::move(state.error()));
  const Vec12 local = fiber_frame::local_end_forces(state->q, f.l);
  Vec12 global;
  for (int b = 0; b < 4; ++b) global.segment<3>(3 * b) = f.r.transpose() * local.segment<3>(3 * b);
  Mat12 k = congruence12(f.r, fiber_frame::local_stiffness_from_basic(state->k, f.l));
  return FrameBarElement::Eval{k, global, std::move(*state)};
}

}  // namespace welv_elements
