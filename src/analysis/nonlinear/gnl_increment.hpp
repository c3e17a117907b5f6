// The fixed-pattern helpers of the second-order increment of staged construction: the same
// operations as the second-order drivers' (second_order.hpp), with the analysis error of the
// staged drivers and a geometric field that starts from a base field (the forces the structure
// already carries before the increment).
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

// base_b + G_b(u_full) for every bar b below the smaller of the base's length and the number of
// bars, G_b the forces geometric_field gives for the increment's bars and their fixed-end vectors
// (their links taking the geometric end forces of the field `carried` the bars carry through the
// increment's motion: the previous iterate's whole field).
[[nodiscard]] welv_assembly::GeometricField accumulated_geometric_field(
    std::span<const welv_assembly::BarKinematics> bars,
    std::span<const welv_elements::Vec12> fixed_end,
    std::span<const welv_elements::GeometricForces> base, std::span<const double> u_full,
    std::span<const welv_elements::GeometricForces> carried = {});

}  // namespace welv_analysis::nonlinear
