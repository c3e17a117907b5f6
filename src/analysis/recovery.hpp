// Recovery of one solved load case: full displacements in global axes, support reactions and one
// BarForces record per bar, from which internal forces and displacements along the bar follow.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "analysis/static_pipeline.hpp"
#include "analysis/static_results.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/kinematics.hpp"
#include "elements/types.hpp"
#include "model/index.hpp"
#include "model/model.hpp"

namespace welv_analysis {

// Per local axis x, y, z: c0, c1, c2 of the span-load intensity c0 + c1 xi + c2 xi^2.
using SpanLoadRows = std::array<std::array<double, 3>, 3>;

// What recovery reads for every case of one `recover_cases` call.
struct RecoveryContext {
  const welv_model::Model& model;
  std::span<const welv_model::LoadCase> cases;
  const StaticPipeline& pipeline;
  const Eigen::MatrixXd& solution_block;  // column j = free solution of case j
  const CaseLoads& loads;
};

// The result of case j of the context (not checked for finite values).
[[nodiscard]] CaseResult recover_case(const RecoveryContext& context, std::size_t j);

// The full displacement vector (6 per node, global axes) of one case: free DOFs from the free
// solution by equation number, prescribed values in list order (a later entry for the same DOF
// wins), then the nodes with a support frame turned to global components.
[[nodiscard]] std::vector<double> scatter_full_displacements(
    const StaticPipeline& pipeline, std::span<const double> free_solution,
    std::span<const Prescribed> prescribed);

// The six global displacements of the node at `node_pos`, by the same rules.
[[nodiscard]] std::array<double, 6> node_displacements(
    const welv_assembly::DofMap& dofs, std::span<const welv_assembly::NodeRotation> rotations,
    std::span<const double> free_solution, std::span<const Prescribed> prescribed,
    std::size_t node_pos);

// End values of one bar from its 12 global end-node displacements.
struct BarEndValues {
  welv_elements::Vec12 local_disp;     // at the bar ends (after rigid offsets), local axes
  welv_elements::Vec12 local_forces;   // k_local times local_disp
  welv_elements::Vec12 global_forces;  // the same forces in global axes, at the nodes
};

[[nodiscard]] BarEndValues recover_bar_forces(const welv_assembly::BarKinematics& bar,
                                              const welv_elements::Vec12& u12);

// The span-load coefficients of every bar (indexed by bar position) for one case, or nothing
// when the case has no distributed load (bar uniform, linear, parabolic, self weight).
// `bar_pos` maps bar ids to positions in `bars`; a load on an unknown bar is passed over.
[[nodiscard]] std::optional<std::vector<SpanLoadRows>> span_load_polynomials(
    std::span<const welv_assembly::BarKinematics> bars, const welv_model::LoadCase& load_case,
    const welv_model::IdMap& bar_pos);

// The concentrated span loads of every bar (indexed by bar position) for one case, in load
// order, local components; nothing when the case has no concentrated bar load.
[[nodiscard]] std::optional<std::vector<std::vector<SpanPointLoad>>> span_point_loads(
    std::span<const welv_assembly::BarKinematics> bars, const welv_model::LoadCase& load_case,
    const welv_model::IdMap& bar_pos);

// A load intensity in the bar's local axes: global (frame x w), local (unchanged) or projected
// (scaled by the sine of the angle between the bar and w, then rotated like a global load).
[[nodiscard]] std::array<double, 3> span_load_to_local(const welv_model::V3& w,
                                                       welv_model::LoadFrame frame,
                                                       const welv_elements::Frame& bar_frame);

}  // namespace welv_analysis
