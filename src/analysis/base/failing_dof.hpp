// The model DOF behind a failing equation: a factorisation or a residual check names a row of
// the assembled matrix, which the user can only act on as a node and a component.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/base/analysis_error_fwd.hpp"
#include "solver/solve_error_fwd.hpp"

namespace welv_model {
struct Model;
}  // namespace welv_model

namespace welv_assembly {
struct DofMap;
}  // namespace welv_assembly

namespace welv_analysis {

// "node 12 dz": the node id and the component of the full DOF numbered `equation` by `dofs`
// (the numbering of `model`'s equations); empty when no DOF has that number (a row added
// beyond the DOFs). Linear in the DOFs: for error paths.
[[nodiscard]] std::string dof_of_equation(const welv_model::Model& model,
                                          const welv_assembly::DofMap& dofs,
                                          std::uint64_t equation);

// Writes the DOF of a solve failure's equation into it (`SolveError::dof`), when the failure
// names an equation and no DOF is written yet; every other error is left as it is.
void name_failing_dof(welv_solver::SolveError& error, const welv_model::Model& model,
                      const welv_assembly::DofMap& dofs);
void name_failing_dof(AnalysisError& error, const welv_model::Model& model,
                      const welv_assembly::DofMap& dofs);

}  // namespace welv_analysis
