// What is fixed for a validated model whatever the loads and the analysis: the equation
// numbering, the support frames, the bars resolved into elements and the support springs. Built
// once; analyses write stiffness values and right-hand sides on it.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <utility>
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

// The one pair of conversions between a full node vector (6 values per node, global axes) and
// the equations (free DOFs, node frames).
//
// Gathers `full` into `eq` (n_free values): each node's six values turned into its DOF frame
// (T^T at a rotated node) and written at its free DOFs; locked DOFs are dropped.
void gather_equations(const Structure& s, std::span<const double> full, std::span<double> eq);

// Scatters `eq` (at most n_free values) into `full` (6 per node, given as zeros): free DOFs by
// equation number, then `prescribed` (full DOF, value) in list order (a later entry for the
// same DOF wins), then every node with a support frame turned to global components (T).
void scatter_equations(const Structure& s, std::span<const double> eq,
                       std::span<const std::pair<std::size_t, double>> prescribed,
                       std::span<double> full);

// The last two steps of scatter_equations, for writers that place the free entries themselves.
void impose_and_turn(const Structure& s,
                     std::span<const std::pair<std::size_t, double>> prescribed,
                     std::span<double> full);

}  // namespace welv_assembly
