// The second-order recovery of bars with released ends: what the linear recovery of a case
// takes with the stiffness alone, their released rotations and what they pass their nodes, taken
// again under the tangent's whole operator.
#pragma once

#include <span>

#include "analysis/static/static_results.hpp"
#include "assembly/bar_load.hpp"
#include "elements/geometric.hpp"

namespace welv_analysis {
struct StaticPipeline;
}  // namespace welv_analysis

namespace welv_analysis::nonlinear {

// The second-order recovery of the bars with released ends that carry a geometric force of
// `field`: their released rotations turn as the whole operator and their span loads (`bar_loads`,
// the case's) leave them (welv_elements::released_motion), where the linear recovery of `result`
// turned them with the stiffness alone. Each such bar's record takes that end motion as d_local
// and its elastic end forces K0 d - q as f_local, and the reactions of its nodes take the forces
// it passes them under the tangent, stiffness and geometric stiffness (its bed, as a bed's, left
// out), in place of those the linear recovery gave: the callers take the geometric end forces of
// the other bars out of the reactions themselves. Nothing is materialised when no such bar is.
void recover_released_bars(const StaticPipeline& p,
                           std::span<const welv_elements::GeometricForces> field,
                           std::span<const welv_assembly::BarLoad> bar_loads, CaseResult& result);

}  // namespace welv_analysis::nonlinear
