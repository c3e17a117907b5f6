// The fixed-pattern helpers of the second-order increment of staged construction: the same
// operations as the second-order drivers' (second_order.hpp), with the analysis error of the
// staged drivers and an axial field that starts from a base field (the axial forces the
// structure already carries before the increment).
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_assembly {
struct BarKinematics;
}  // namespace welv_assembly

namespace welv_analysis::nonlinear {

// Every stored entry of `matrix` as (row, column, value), column by column, stored order.
[[nodiscard]] std::vector<welv_solver::Triplet> csc_triplets(const welv_solver::CscMatrix& matrix);

// write_kg_slots, failing with the bare AnalysisError.
[[nodiscard]] std::expected<void, AnalysisError> write_increment_kg_slots(
    const welv_solver::CscMatrix& template_kg, const welv_solver::CscMatrix& kg,
    std::span<welv_solver::Triplet> slots);

// base_b + N_b(u_full) for every bar b below the smaller of the base's length and the number of
// bars, N_b as axial_force_field gives it for the increment's bars and their
// fixed-end axial terms q.
[[nodiscard]] std::vector<double> accumulated_axial_force_field(
    std::span<const welv_assembly::BarKinematics> bars, std::span<const double> q,
    std::span<const double> base, std::span<const double> u_full);

}  // namespace welv_analysis::nonlinear
