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

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "analysis/static/static_results.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/structure.hpp"
#include "common/page_block.hpp"

namespace welv_elements {
struct Beam;
struct BeamEndValues;
struct BeamLoads;
}  // namespace welv_elements

namespace welv_analysis {

// One result per case, in case order, from the solved block (column j = case j, whose id is
// ids[j]): its displacements, and its reactions and bar records recovered from them, its loads
// and the pipeline's bar elements when read. Fails on the first case, in case order, whose
// displacements or loads are not finite.
[[nodiscard]] std::expected<std::vector<CaseResult>, AnalysisError> recover_cases(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    Eigen::Ref<const Eigen::MatrixXd> solution_block, CaseLoads loads);

// Lays out a case's free solution, held at the start of its own full displacement vector, over
// itself: free DOFs by equation number (every value moves up, equations being numbered in DOF
// order), locked DOFs zero, then prescribed values and support frames as
// scatter_full_displacements places them, with the same bits.
class InPlaceLayout {
 public:
  explicit InPlaceLayout(const welv_assembly::Structure& structure);

  // What laying out one case found.
  struct Outcome {
    bool still = false;   // nothing prescribed and every free value +0.0: the case does not move
    bool finite = false;  // every full displacement is finite
  };
  // `u`: 6 values per node, the free solution in its first n_free values.
  Outcome lay_out(const welv_assembly::Structure& structure,
                  std::span<const Prescribed> prescribed, std::span<double> u) const;

 private:
  struct Run {
    std::size_t equation = 0;
    std::size_t dof = 0;
    std::size_t count = 0;
  };
  std::vector<Run> runs_;  // consecutive equations whose full DOFs are consecutive too
  std::vector<std::size_t> locked_;  // the full DOFs that are not equations
};

// The results of a batch whose block holds case j's full displacements from j n_full, laid out
// by InPlaceLayout, which found `laid[j]`; the cases then read them from the block they keep
// alive. Fails on the first case, in case order, whose displacements or loads are not finite.
[[nodiscard]] std::expected<std::vector<CaseResult>, AnalysisError> block_results(
    const StaticPipeline& pipeline, std::span<const std::int64_t> ids,
    std::shared_ptr<welv_common::PageBlock> block, CaseLoads loads,
    std::span<const InPlaceLayout::Outcome> laid);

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
