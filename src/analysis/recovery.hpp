// Recovery of solved load cases: full displacements in global axes, support reactions and one
// BarForces record per bar, from which internal forces and displacements along the bar follow.
// The element does the work (welv_elements::beam_end_values); this file walks the bars and the
// cases.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "analysis/analysis_error.hpp"
#include "analysis/static_pipeline.hpp"
#include "analysis/static_results.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/structure.hpp"
#include "common/page_block.hpp"
#include "elements/beam.hpp"
#include "elements/beam_loads.hpp"

namespace welv_analysis {

// One result per case, in case order, from the solved block (column j = case j, whose id is
// ids[j]): its displacements, and its reactions and bar records recovered from them, its loads
// and the pipeline's bar elements when read. Fails on the first case, in case order, whose
// displacements or loads are not finite.
[[nodiscard]] std::expected<std::vector<CaseResult>, AnalysisError> recover_cases(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    Eigen::Ref<const Eigen::MatrixXd> solution_block, CaseLoads loads);

// The same results from a solved block whose free columns (n_free values each) lie side by side
// from its start: the columns are laid out in place as full displacement vectors (6 per node,
// side by side), which the cases then read from the block they keep alive.
[[nodiscard]] std::expected<std::vector<CaseResult>, AnalysisError> recover_block(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    std::shared_ptr<welv_common::PageBlock> block, CaseLoads loads);

// The bar elements of a structure as the results recover from them, without reference to the
// model (bar ids copied).
// The same without the bar elements, for a structure that ends with its solve: take_elements
// hands them over, uncopied, once the solve is done and before any result is read.
[[nodiscard]] std::shared_ptr<RecoveryBasis> recovery_basis_without_elements(
    const welv_model::Model& model, const welv_assembly::Structure& structure);
void take_elements(RecoveryBasis& basis, std::vector<welv_assembly::BarKinematics> bars);

[[nodiscard]] std::shared_ptr<const RecoveryBasis> recovery_basis(
    const welv_model::Model& model, const welv_assembly::Structure& structure);

// The record of one bar from its end values and the loads its span carries in the case (null
// when none), as recovery writes it.
void fill_bar_record(BarForces& record, std::int64_t bar_id, const welv_elements::Beam& beam,
                     const welv_elements::BeamEndValues& ends,
                     const welv_elements::BeamLoads* loads);

// The full displacement vector (6 per node, global axes) of one case: free DOFs from the free
// solution by equation number, prescribed values in list order (a later entry for the same DOF
// wins), then the nodes with a support frame turned to global components.
[[nodiscard]] std::vector<double> scatter_full_displacements(
    const welv_assembly::Structure& structure, std::span<const double> free_solution,
    std::span<const Prescribed> prescribed);

// The six global displacements of the node at `node_pos`, by the same rules.
[[nodiscard]] std::array<double, 6> node_displacements(
    const welv_assembly::DofMap& dofs, std::span<const welv_assembly::NodeRotation> rotations,
    std::span<const double> free_solution, std::span<const Prescribed> prescribed,
    std::size_t node_pos);

}  // namespace welv_analysis
