// Load assembly: one load case into nodal loads, the free right-hand side, the bars' fixed-end
// vectors and the prescribed support displacements.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "assembly/assembly_error.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/kinematics.hpp"
#include "elements/types.hpp"
#include "model/model.hpp"

namespace welv_assembly {

// The fixed-end vector of one bar in one case: the summed work-equivalent end loads of its span
// actions after release condensation, local axes (origin Fx..Mz, then extremity).
struct BarFixedEnd {
  std::size_t bar_pos = 0;
  welv_elements::Vec12 f = welv_elements::Vec12::Zero();
};

struct LoadVectors {
  // Per full DOF, global axes (not turned into support frames): nodal forces plus the equivalent
  // nodal loads of every bar.
  std::vector<double> full;
  // Per equation: `full` in the node frames, on the free DOFs, minus the bars' coupling to the
  // prescribed support displacements (elastic-support coupling is left to the caller).
  std::vector<double> rhs;
  // One entry per bar that carries a span action, in ascending bar position; a bar not listed has
  // a zero vector. Most bars of a case carry none: a list per bar would be mostly zeros.
  std::vector<BarFixedEnd> fixed_end;
  // (full DOF, value) per given support-displacement component, in the order met; values in the
  // node's DOF frame.
  std::vector<std::pair<std::size_t, double>> prescribed;
};

// Assembles every load of `load_case` in list order. The first failing load ends the call:
// BadReference "load node {id}", "load bar {id}", "defor bar {id}", "defor-lin bar {id}",
// "defor-para bar {id}", "dislocation bar {id}", "shear-dislocation bar {id}", "thermal bar {id}",
// or Unsupported "imposed displacement on a free DOF (node {id} comp {c}); block it with a
// support". All inputs must come from the same validated model.
[[nodiscard]] std::expected<LoadVectors, AssemblyError> assemble_loads(
    const welv_model::LoadCase& load_case, const welv_model::Index& index,
    std::span<const BarKinematics> bars, const DofMap& dofs,
    std::span<const NodeRotation> rotations);

// Local components of a span-load vector: unchanged when local, R w when global; when projected,
// R w scaled by the sine of the angle between the bar and w (a zero vector stays zero).
[[nodiscard]] welv_elements::Vec3d to_local_load(const welv_model::V3& w,
                                                 welv_model::LoadFrame frame,
                                                 const welv_elements::Frame& r);

// Fixed-end vector of the local density through q0 (xi = 0), qm (0.5), q1 (1) over length L.
[[nodiscard]] welv_elements::Vec12 parabolic_local_load(const welv_elements::Vec3d& q0,
                                                        const welv_elements::Vec3d& qm,
                                                        const welv_elements::Vec3d& q1,
                                                        double length);

// Adds a bar's fixed-end vector `f` (local axes, unreleased): replays the releases, adds the result
// to `fixed_end` (the bar's own), turns it to global axes, carries it through the rigid end offsets
// when `transfer` is set and adds it to the end nodes' entries of `full`.
void scatter_bar_equiv(std::vector<double>& full, welv_elements::Vec12& fixed_end,
                       const BarKinematics& bar, const welv_elements::Vec12& f,
                       std::size_t dofs_per_node, bool transfer);

// The fixed-end vector of the bar at `bar_pos` in a list ordered like LoadVectors::fixed_end: its
// entry, or zero when the bar has none.
[[nodiscard]] welv_elements::Vec12 fixed_end_of(std::span<const BarFixedEnd> list,
                                                std::size_t bar_pos);

}  // namespace welv_assembly
