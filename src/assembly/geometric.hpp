// Geometric (initial-stress) stiffness of the structure on the free equations.
#pragma once

#include <expected>
#include <span>

#include "assembly/assembly_error.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/kinematics.hpp"
#include "elements/types.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_assembly {

// Geometric stiffness of one bar under axial force n (positive in tension), in its end nodes'
// frames: its beam's (welv_elements::beam_geometric: the bending blocks of both planes, through
// the links of its offsets, and the links' own) with the force -n, so that a compressed bar gives
// positive diagonal terms. No axial or torsional terms, no releases.
[[nodiscard]] welv_elements::Mat12 bar_geometric(const BarKinematics& bar, double n,
                                                 std::span<const NodeRotation> rotations);

// The n_free x n_free geometric stiffness KG, both triangles stored, from one axial force per bar
// position (`axial` holds one entry per bar, N > 0 in tension). Its sign is reversed: the tangent
// stiffness is K - KG and critical load factors solve (K - lambda KG) phi = 0. Bars in bar order,
// built in parallel, identical bits for any thread count; exact zeros and locked DOFs skipped.
// Memory that runs out throws OutOfMemory (common/out_of_memory.hpp).
[[nodiscard]] std::expected<welv_solver::CscMatrix, AssemblyError> assemble_geometric(
    std::span<const BarKinematics> bars, const DofMap& dofs, std::span<const double> axial,
    std::span<const NodeRotation> rotations);

}  // namespace welv_assembly
