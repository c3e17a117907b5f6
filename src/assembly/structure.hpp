// What is fixed for a validated model whatever the loads and the analysis: the equation
// numbering, the support frames, the bars resolved into elements and the support springs. Built
// once; analyses write stiffness values and right-hand sides on it.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "assembly/assembly_error.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/kinematics.hpp"
#include "assembly/stiffness.hpp"
#include "model/validated.hpp"

namespace welv_assembly {

struct Structure {
  DofMap dofs;
  std::vector<NodeRotation> rotations;  // one per node position
  std::vector<std::size_t> rotated_nodes;  // the positions whose rotation is set, ascending
  std::vector<std::size_t> free_dofs;      // the full DOF of each equation, in equation order
  std::vector<BarKinematics> bars;      // model bar order
  std::vector<SpringTerm> springs;      // elastic supports, model order
};

// Fails only when supports and the structure option leave no DOF free (NoFreeDofs). `held`
// lists full DOFs blocked by supports that stay equations (DofMap::build).
[[nodiscard]] std::expected<Structure, AssemblyError> build_structure(
    const welv_model::ValidatedModel& model, std::span<const std::size_t> held = {});

}  // namespace welv_assembly
