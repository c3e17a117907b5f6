// The fixed-pattern helpers of the second-order increment of staged construction: the same
// operations as the second-order drivers' (second_order.hpp), with the analysis error of the
// staged drivers, and the link forces that a geometric field gives a motion (the increment's
// P-Delta on the displacements the structure already has).
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "assembly/geometric.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_analysis::nonlinear {

// Every stored entry of `matrix` as (row, column, value), column by column, stored order.
[[nodiscard]] std::vector<welv_solver::Triplet> csc_triplets(const welv_solver::CscMatrix& matrix);

// write_kg_slots, failing with the bare AnalysisError.
[[nodiscard]] std::expected<void, AnalysisError> write_increment_kg_slots(
    const welv_solver::CscMatrix& template_kg, const welv_solver::CscMatrix& kg,
    std::span<welv_solver::Triplet> slots);

// Per bar, the forces its links carry along themselves from its segment's geometric end forces
// under the forces g (welv_elements::segment_geometric times the local displacements of its ends
// at the nodes' motion u_full, 6 per node, global axes): the part of a link's force that the
// P-Delta of its bar adds (welv_elements::geometric_forces). Zero for a bar without links, or
// whose forces in g are zero; never an axial force. One entry per bar of `bars`, in their order.
[[nodiscard]] welv_assembly::GeometricField link_geometric_field(
    std::span<const welv_assembly::BarKinematics> bars, std::span<const double> u_full,
    std::span<const welv_elements::GeometricForces> g);

}  // namespace welv_analysis::nonlinear
