// What span actions do to a beam: the effect of one action (its fixed-end vector and its share of
// the span polynomial or point loads that the field inside the span reads) and their sum over a
// case. Which action each load kind makes is in elements/load_actions.hpp; the drivers that add
// pseudo-loads make their actions here without the load records.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "elements/beam.hpp"
#include "elements/span_loads.hpp"
#include "elements/types.hpp"

namespace welv_elements {

// The effect of one span action on one beam, in local axes.
struct SpanAction {
  Vec12 fixed_end = Vec12::Zero();  // of the beam without its releases
  // The distributed load of the action (bar uniform, linear, parabolic loads and self weight);
  // imposed deformations have none.
  std::optional<SpanLoadRows> distributed;
  std::optional<SpanPointLoad> point;  // a concentrated bar load
};

// A uniform load of local intensity q per unit length: the action the soil drivers add as a
// pseudo-load.
[[nodiscard]] SpanAction uniform_span_action(const Beam& beam, const Vec3d& q);

// Everything the span actions of one case put on one beam.
struct BeamLoads {
  Vec12 fixed_end = Vec12::Zero();  // summed after the releases, local axes
  // Summed before the releases, kept for a beam with releases only: the displacements of its
  // released ends follow from it.
  Vec12 fixed_end_unreleased = Vec12::Zero();
  SpanLoadRows span_load{};         // summed distributed loads
  std::vector<SpanPointLoad> point_loads;  // in load order

  bool operator==(const BeamLoads&) const = default;
};

// Adds an action to the beam's loads (its fixed-end vector through the releases) and returns
// the equivalent nodal loads it adds at the two end nodes: global axes, carried through the rigid
// end offsets, origin node then extremity node.
Vec12 add_span_action(BeamLoads& loads, const Beam& beam, const SpanAction& action);

// The margin a load keeps below the largest double: the structure's supports and the case's other
// loads add to what one load makes on its bar held at both ends (a cantilever's root moment is six
// times the clamped beam's), and a load within a factor of 16 of overflowing is no real load in
// any units.
inline constexpr double kLoadMargin = 16.0;

// Whether an action stays within the range of doubles, kLoadMargin times over: its equivalent
// nodal loads `equivalent` (add_span_action's), and the field the action makes on the beam held
// at both ends, its end forces and the forces and displacements inside the span that recovery
// forms from them, read at mid-span and at a point load's own section. The products of the
// field (a resultant times the length, or its cube in a deflection) overflow before the loads
// themselves.
[[nodiscard]] bool action_in_range(const Beam& beam, const SpanAction& action,
                                   const Vec12& equivalent);

// Fixed-end vector of the local density through q0 (xi = 0), qm (0.5), q1 (1) over length L.
[[nodiscard]] Vec12 parabolic_local_load(const Vec3d& q0, const Vec3d& qm, const Vec3d& q1,
                                         double length);

}  // namespace welv_elements
