// What an element gives an analysis, declared once for every element kind.
//
// An element joins a few nodes and owns everything it knows about itself:
//   - its DOFs: `E::kDofs` local DOFs, `element_dof(e, k)` the full DOF (node position x 6 +
//     component) of local DOF k;
//   - its state response: `eval(e, u)`, at the local state u (`E::State`, the kDofs values of its
//     DOFs, measured from the undeformed configuration), gives an `E::Eval` whose `k_t` is the
//     tangent stiffness d f / d u and whose `f_global` are the resisting forces f at its DOFs, or
//     the reason (`E::Refusal`) it cannot take that state;
//   - `element_id(e)`: the model id it reports itself by (its bar's, its cable's).
// The kinds and where the rest of what they give is:
//   linear beam (elements/linear_element.hpp over elements/beam.hpp)
//       state response k u; mass `beam_mass`; equivalent loads of every load kind
//       (elements/load_actions.hpp, summed by elements/beam_loads.hpp); recovery of its end
//       forces `beam_end_values`; the field inside its span (elements/bar_forces.hpp)
//   co-rotational beam (elements/corot_beam.hpp)
//       state response exact for large rotations; its end forces in the corotated frame and its
//       natural deformations in `ElementEval`
//   catenary cable (elements/catenary_element.hpp over src/cable/)
//       state response of the elastic catenary between its anchors; its end forces and
//       tensions in `CableElementForces` (cable statics evaluates its cables through it)
//   fibre bar (elements/fiber_bar_element.hpp over elements/fiber_frame.hpp and src/fiber/)
//       force-based, small displacements: state response by iterating its six basic forces
//       until the fibre sections' integrated deformations match the bar's, warm-started from
//       its last accepted state, which the driver owns; it joins a frame as `FrameBarElement`
//       (a linear beam or a fibre bar), whose Eval carries the bar's section states
//       (the material-nonlinear driver runs on it)
//
// Dispatch is static: a nonlinear system is a template over its element type, so each kind's
// kernel is called directly from the loops over elements, with no indirect call per element and
// iteration, and the loops that write its tangent entries run over its own DOF count. A model
// that mixes kinds would give the system a `std::variant` of them, itself an element whose
// `eval` visits.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>

namespace welv_elements {

// The refusal of a kind that takes every state: a system over it never looks for one.
struct NoRefusal {};

template <class E>
concept StateElement = requires(const E& e, int k, const typename E::State& u) {
  typename E::Eval;
  typename E::Refusal;
  requires E::kDofs >= 1 && E::kDofs <= 16;  // a bit per local DOF in a 16-bit mask
  { element_id(e) } -> std::same_as<std::int64_t>;
  { element_dof(e, k) } -> std::same_as<std::size_t>;
  { eval(e, u) } -> std::same_as<std::expected<typename E::Eval, typename E::Refusal>>;
  { eval(e, u)->k_t(k, k) } -> std::convertible_to<double>;
  { eval(e, u)->f_global[k] } -> std::convertible_to<double>;
};

}  // namespace welv_elements
