// Elastic support springs and the free-DOF stiffness matrix.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "assembly/assembly_error.hpp"
#include "assembly/dof_map.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_assembly {

struct BarKinematics;  // kinematics.hpp

// One spring stiffness between two full DOFs (support frame, locks not applied).
struct SpringTerm {
  std::size_t row = 0;
  std::size_t col = 0;
  double k = 0.0;
  std::size_t support = 0;  // position of its support in the model's list
};

// Spring terms of the elastic supports in model order: a diagonal support gives one term per given
// component (zeros included); a full 6x6 support gives its non-zero entries, both triangles, row
// by row. Rigid and unilateral supports give nothing.
[[nodiscard]] std::vector<SpringTerm> elastic_springs(const welv_model::ValidatedModel& model);

// The n_free x n_free stiffness, both triangles stored: every bar's k_global (bars in model order,
// assembled in parallel, identical bits for any thread count), then the springs; exact zeros and
// locked DOFs are skipped. Memory that runs out throws OutOfMemory (common/out_of_memory.hpp).
[[nodiscard]] std::expected<welv_solver::CscMatrix, AssemblyError> assemble_stiffness(
    std::span<const BarKinematics> bars, const DofMap& dofs, std::span<const SpringTerm> springs);

}  // namespace welv_assembly
