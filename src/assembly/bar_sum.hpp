// The common path of the sparse assemblies: 12x12 bar matrices summed onto the free equations.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>

#include "assembly/assembly_error.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/kinematics.hpp"
#include "elements/types.hpp"
#include "solver/csc_matrix.hpp"

namespace welv_assembly {

// The n_free x n_free matrix of the triplet list made of, for every bar in bar order, the entries
// of `matrix(i)` (DOFs 6 n1_pos + 0..5, then 6 n2_pos + 0..5) whose row and column DOFs are free,
// exact zeros left out (NaN kept), followed by the `extra` triplets (equation numbers) in order.
// The result is the one `csc_from_triplets` gives for that list (same pattern, duplicates summed in
// list order), computed in parallel without building the list, the columns of each node
// together: the bits do not depend on the thread count. Throws OutOfMemory when memory runs out.
[[nodiscard]] std::expected<welv_solver::CscMatrix, AssemblyError> sum_bar_matrices(
    std::span<const BarKinematics> bars, const DofMap& dofs,
    const std::function<const welv_elements::Mat12&(std::size_t)>& matrix,
    std::span<const welv_solver::Triplet> extra);

}  // namespace welv_assembly
