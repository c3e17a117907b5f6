// The residual of a structure's equations, f - K u, computed bar by bar from each bar's
// deformation rather than from the assembled stiffness.
//
// A bar of a long, finely meshed member moves almost rigidly: its end displacements are large
// against its deformation. The assembled K u sums products of K's large entries with those large
// displacements, which cancel to the small forces the deformation carries; each product carries
// a rounding of eps against its own size, and the entries of K themselves are rounded, so that a
// rigid motion is not annihilated exactly and K u misses the forces by eps |K| |u|, however
// precisely it is summed. The solution that a refinement against such a residual converges to
// is the exact solution of the rounded matrix, off by cond(K) eps where cond(K) grows as the
// fourth power of the elements in a line (0.7 % on a cantilever of 3,000 elements).
// Here each bar's end forces come from its deformation, the displacement of its second node
// relative to the rigid motion of its first, d = (u2 - u1 - w1 x (x2 - x1), w2 - w1): a stiffness
// annihilates rigid motions, so K_e u_e = K_e [0; d] exactly, and d is found from differences
// of nearby values with little rounding. The forces then carry a rounding of eps against
// themselves, not against the rigid motion, and the node sums are carried in twice the
// precision. A bar's Winkler foundation acts on its displacements themselves and is applied so;
// elastic supports likewise. Under a geometric field the bars' geometric stiffness is taken the
// same way (elements/geometric.hpp): from the deformation, and from the rigid rotation of the
// first node, which turns the bar's axial force with it.
#pragma once

#include <span>

#include "assembly/bar_load.hpp"
#include "elements/geometric.hpp"

namespace welv_model {
struct Model;
struct ValidatedModel;
}  // namespace welv_model

namespace welv_assembly {

struct Structure;

// r = f - K u for the linear stiffness K of `s` (bars and elastic supports, as
// linear_stiffness assembles it; held supports have none), u the free displacements (n_free
// values), f the right-hand side (missing entries are 0, extra ones ignored); r has n_free values.
// With a geometric field (one entry per bar position, tension positive: assembly/geometric.hpp),
// r = f - (K - KG) u with KG the geometric stiffness assemble_geometric makes of that field: the
// tangent of the second-order drivers. A bar with released ends that carries a force turns them
// as its whole operator leaves them (welv_elements::released_motion), under its span loads of
// `bar_loads` (the case's, which `f` holds condensed as the static equations condense them: that
// share of `f` is replaced by the loads condensed with the whole operator).
// Runs on the calling thread: its callers refine many columns side by side.
void element_residual(const Structure& s, const welv_model::ValidatedModel& model,
                      std::span<const double> u, std::span<const double> f, std::span<double> r,
                      std::span<const welv_elements::GeometricForces> field = {},
                      std::span<const BarLoad> bar_loads = {});
// The same, given the validated model's model (the one `s` was built from).
void element_residual(const Structure& s, const welv_model::Model& model,
                      std::span<const double> u, std::span<const double> f, std::span<double> r,
                      std::span<const welv_elements::GeometricForces> field = {},
                      std::span<const BarLoad> bar_loads = {});

}  // namespace welv_assembly
