// The dense form of an assembled sparse matrix, for the room's dense work (the modal pencils, the
// dense time history and the stability check of a sweep): one conversion, whose refusal, from
// the assembly or from the dense conversion itself, becomes the analysis error of the caller.
#pragma once

#include <expected>

#include <Eigen/Core>

#include "analysis/base/analysis_error_fwd.hpp"
#include "assembly/assembly_error_fwd.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_analysis::dynamics::detail {

// The dense form of an assembled sparse matrix, or the assembly's refusal.
[[nodiscard]] std::expected<Eigen::MatrixXd, AnalysisError> dense(
    std::expected<welv_solver::CscMatrix, welv_assembly::AssemblyError> sparse);

}  // namespace welv_analysis::dynamics::detail
