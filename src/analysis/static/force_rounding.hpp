// The rounding a solved case's bar forces carry, and a geometric field without it.
//
// A bar's force in a solved case is a sum of terms (its stiffness's products with its nodes'
// motions, its fixed-end loads) that cancel where the loads leave it unloaded: a beam free to
// shorten under a temperature change, a bar carried along by a rigid motion, a member the load
// path passes by. The solve leaves there the rounding of the answer: a few eps of the terms the
// bar's own forces are summed from, and the error of the displacements, which a rounding met
// anywhere on the load path brings to it. Such a force is a different number in each system of
// units and each drawing of the structure, and compresses nothing: a buckling pencil made of it
// answers multipliers of 1e12 to 1e16 that say nothing of the structure (a case that loads only
// across the bars answers none).
//
// The rounding is measured, bar by bar, on the answer itself, as the sum of three forces, each
// the rounding of the force as the engine computes it: the end forces that one step of
// refinement against the residual in twice the precision (computed bar by bar from each bar's
// deformation, as the gate refines) would change in the bar, which is the error of the
// displacements; the rounding of the bar's own end forces, row by row in its local axes, both as
// recovery sums them (its local stiffness times its ends' motions, less its fixed-end loads: a
// product that no rounding reaches, such as a motion along a global axis turned to a bar along
// it, adds none) and as the residual finds them from its deformation, which the refined answer
// balances; and the end forces that the part of every bar's residual rounding that is not a
// deformation of the bar, taken as loads on its nodes, makes in the bar through the equilibrium
// of its nodes. A rounding of a bar's deformation is taken by the bar itself: a very stiff bar
// that moves far rounds its own force by eps of its stiffness times its motion, and leaves the
// bars beside it only their own stiffness times that. All three are forces in the caller's units,
// so that the judgement is the same in any consistent units. On random trees of bars (with
// members up to 1e12 times stiffer) a force the loads leave at zero came out within 0.99 of its
// rounding; where the stiffnesses spread by 1e4 at most, a force the loads make at 2.4e5 times
// it or more.
//
// A very stiff bar that moves far may keep no digit of a force that statics requires (its
// stiffness times the rounding of its motion is the size of the force): such a force cannot be
// told from rounding, and setting it to zero would change the multipliers by its whole share.
// It is set to zero only where it and its rounding together are negligible against the case
// (below kPoorAccuracy of the largest force that keeps its digits, or, where none does, of the
// largest load); elsewhere it is kept as the solve gives it, and the call notes how far the
// multipliers may be off.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "assembly/bar_load.hpp"
#include "elements/geometric.hpp"

namespace welv_analysis {

struct StaticPipeline;

// The rounding of a case's geometric field, and what it is judged against.
struct FieldRounding {
  // Per bar position, the rounding of each force of the field.
  std::vector<welv_elements::GeometricForces> forces;
  // The largest load of the case along a translation (forces: loads on its nodes, the equivalent
  // loads of its bar loads, the forces of its prescribed displacements), which a field whose
  // forces all lie within their rounding is judged against.
  double largest_load = 0.0;
  // Per bar position, the bar's id, which the note names.
  std::vector<std::int64_t> bar_ids;
};

// Per bar position of the pipeline's structure, the rounding each force of its geometric field
// carries in a case's answer: its axial force at either end (from the axial end forces' rounding)
// and the forces of its links (from the rounding of its whole end force at that end). `rhs` is
// the case's free right-hand side, `u_full` its full displacements (6 per node, global axes) and
// `bar_loads` the case's bar loads, whose fixed-end loads the bars' own forces are summed with.
// Solved once more on the pipeline's factor, two columns.
[[nodiscard]] FieldRounding force_rounding(
    const StaticPipeline& pipeline, std::span<const double> rhs, std::span<const double> u_full,
    std::span<const welv_assembly::BarLoad> bar_loads);

// A force within this many times its rounding keeps no digit of its own.
inline constexpr double kRoundingFactor = 16.0;

// Sets to exact zeros the forces of `field` (one entry per bar position) that keep no digit
// against their rounding (`rounding`, force_rounding's): within kRoundingFactor of it, where that
// rounding is negligible against the case. A force within its rounding that is not is kept, and
// the accuracy of the multipliers it leaves is noted (common/accuracy_notes.hpp). A NaN is kept.
// Returns whether some force is left.
bool drop_rounding(std::span<welv_elements::GeometricForces> field, const FieldRounding& rounding);

}  // namespace welv_analysis
