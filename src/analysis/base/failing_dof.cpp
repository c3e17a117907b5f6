/*
 * Turns the equation number of a solve failure into a node id and component name by searching the
 * DOF map backwards. The AnalysisError overload unwraps its solve alternative and leaves the
 * lookup to the SolveError overload.
 */
#include "analysis/base/failing_dof.hpp"

#include <utility>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "assembly/dof_map.hpp"
#include "model/geometry.hpp"
#include "model/model.hpp"
#include "model/node.hpp"
#include "solver/solve_error.hpp"

namespace welv_analysis {

std::string dof_of_equation(const welv_model::Model& model, const welv_assembly::DofMap& dofs,
                            std::uint64_t equation) {
  for (std::size_t full = 0; full < dofs.eq.size(); ++full) {
    // An empty entry, a DOF without an equation, never equals a number.
    if (dofs.eq[full] != equation) continue;
    // Full DOFs run node by node: at six per node, 8 is node position 1, component 2.
    const std::size_t p = full / welv_assembly::kDofsPerNode;
    if (p >= model.nodes.size()) return {};
    return fmt::format("node {} {}", model.nodes[p].id,
                       welv_model::kDofNames[full % welv_assembly::kDofsPerNode]);
  }
  return {};
}

void name_failing_dof(welv_solver::SolveError& error, const welv_model::Model& model,
                      const welv_assembly::DofMap& dofs) {
  if (!error.equation || !error.dof.empty()) return;
  // An unmatched equation leaves `dof` empty.
  error.dof = dof_of_equation(model, dofs, *error.equation);
}

void name_failing_dof(AnalysisError& error, const welv_model::Model& model,
                      const welv_assembly::DofMap& dofs) {
  if (auto* solve = std::get_if<AnalysisError::Solve>(&error.kind)) {
    welv_solver::SolveError named = solve->error;
    name_failing_dof(named, model, dofs);
    solve->error = std::move(named);
  }
}

}  // namespace welv_analysis
