// Consistent mass of the structure on the free equations.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include <Eigen/Core>

#include "assembly/assembly_error.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/kinematics.hpp"
#include "elements/types.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_assembly {

// Consistent mass of one bar (its beam's, welv_elements::beam_mass: the segment between its
// ends, through the links of its offsets) in its end nodes' frames: global axes turned into the
// support frames.
[[nodiscard]] welv_elements::Mat12 bar_mass(const BarKinematics& bar,
                                            std::span<const NodeRotation> rotations);

// The n_free x n_free mass, both triangles stored, rows and columns matching the stiffness: the
// bars' masses in bar order (built in parallel, identical bits for any thread count), exact zeros
// and locked DOFs skipped. Memory that runs out throws OutOfMemory (common/out_of_memory.hpp).
[[nodiscard]] std::expected<welv_solver::CscMatrix, AssemblyError> assemble_mass(
    std::span<const BarKinematics> bars, const DofMap& dofs,
    std::span<const NodeRotation> rotations);

// The dense form of a sparse matrix, for the callers that need one (dense eigensolvers). Refuses,
// with Unsupported, a matrix whose n x n doubles would not fit in the memory available now.
[[nodiscard]] std::expected<Eigen::MatrixXd, AssemblyError> to_dense(
    const welv_solver::CscMatrix& a);
// The same padded with zeros to `size` x `size` (size >= the matrix's order): the operators of a
// pencil that takes released bar ends as unknowns (released.hpp).
[[nodiscard]] std::expected<Eigen::MatrixXd, AssemblyError> to_dense(
    const welv_solver::CscMatrix& a, std::uint64_t size);

// Refuses, with Unsupported, an analysis that will hold `count` dense n x n matrices at once and
// solve on them: an order n above the largest the dense solvers take
// (welv_solver::dense::kMaxOrder), then matrices that need more than the memory available now.
// Called before the first of them is made, so that a deck too large for dense work is refused at
// once instead of killed mid-way, or told that its masses are at fault.
[[nodiscard]] std::expected<void, AssemblyError> check_dense_budget(std::uint64_t count,
                                                                    std::uint64_t n);
// The memory part alone: `count` n x n blocks of doubles that no dense solver sees (the rows of
// a force history, counted in whole matrices).
[[nodiscard]] std::expected<void, AssemblyError> check_dense_memory(std::uint64_t count,
                                                                    std::uint64_t n);

}  // namespace welv_assembly
