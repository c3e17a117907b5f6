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
// The rounding is measured, bar by bar, on the answer itself, as the sum of three forces: the
// end forces that one step of refinement against the residual in twice the precision (computed
// bar by bar, as the gate refines) would change in the bar, which is the error of the
// displacements; a few eps of the terms the bar's own end forces are summed from, row by row;
// and the end forces that the same rounding of every bar's sums, taken as loads on its nodes,
// makes in the bar through the equilibrium of its nodes (a very stiff bar's force, resolved only
// to eps of its stiffness times its motion, leaves that much in the bars that balance it). All
// three are forces in the caller's units, so that the judgement is the same in any consistent
// units, and they follow the answer's accuracy: a force that the answer of a structure with very
// stiff members resolves is kept. On random frames (and with members 1e4 to 1e8 times stiffer)
// a force the loads leave at zero came out within 0.7 of its rounding, a force they make at
// 1.5e4 times it or more where the stiffnesses spread by 1e4 at most.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "elements/geometric.hpp"

namespace welv_analysis {

struct StaticPipeline;

// Per bar position of the pipeline's structure, the rounding each force of its geometric field
// carries in a case's answer: its axial force at either end (from the axial end forces' rounding)
// and the forces of its links (from the rounding of its whole end force at that end). `rhs` is
// the case's free right-hand side, `u_full` its full displacements (6 per node, global axes) and
// `end_terms` per bar position the twelve local end values its own forces are summed with (its
// end forces, or its fixed-end loads). Solved once more on the pipeline's factor, two columns.
[[nodiscard]] std::vector<welv_elements::GeometricForces> force_rounding(
    const StaticPipeline& pipeline, std::span<const double> rhs, std::span<const double> u_full,
    std::span<const std::array<double, 12>> end_terms);

// A force within this many times its rounding keeps no digit of its own.
inline constexpr double kRoundingFactor = 16.0;

// Sets to exact zeros the forces of `field` (one entry per bar position) that keep no digit
// against their rounding (`rounding`, force_rounding's): within kRoundingFactor of it. A NaN is
// kept. Returns whether some force is left.
bool drop_rounding(std::span<welv_elements::GeometricForces> field,
                   std::span<const welv_elements::GeometricForces> rounding);

}  // namespace welv_analysis
