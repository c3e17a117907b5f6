// A sparsity pattern fixed once for a whole analysis (assembly/slot_map.hpp: the slot map of its
// triplet list) and the LDL^T factor of its successive matrices on one symbolic analysis: the
// structure's own (welv_assembly::element_analysis) when the driver works on the structure's
// element pattern, or one the first factorisation makes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assembly/slot_map.hpp"
#include "solver/csc_matrix.hpp"
#include "solver/ldlt.hpp"
#include "solver/solve_error.hpp"
#include "solver/symbolic.hpp"

namespace welv_analysis {

// The slot maps of assembly (slot_map.hpp), under the names the drivers use.
using welv_assembly::SlotMap;
using welv_assembly::slot_map;
using welv_assembly::write_slots;

// The LDL^T factor of the successive matrices of one pattern: on `analysis` when the driver
// sets it (the structure's analysis of the pattern), otherwise on the one symbolic analysis the
// first factorisation makes; every later one refactors numerically on it.
struct PatternFactor {
  std::optional<welv_solver::SymbolicAnalysis> analysis;
  // Present once a factorisation has succeeded. After a failed refactorisation it holds no
  // factorisation until the next one succeeds: neither solve with it nor read its pivots.
  std::optional<welv_solver::SparseFactor> factor;
  // The structure whose matrices this state factors was already probed for a mechanism (its
  // pipeline's factorisation did): its first factorisation is then not probed again.
  bool probed = false;
};

// Factors `k` (always of the same pattern) into `state`: a symbolic analysis when none is kept,
// a numeric factorisation on it when no factor is kept, a numeric refactorisation otherwise.
// Fails with the solver's error (Singular for an exactly zero or non-finite pivot). Unless the
// state is marked `probed`, its first factorisation is taken as the structure's: a mechanism
// that rounding lets factor is refused there (refuse_mechanism, mechanism.hpp: Mechanism
// naming the equation it moves most), once, and the state keeps its factor. A driver whose first
// matrix is already a tangent (K_e - KG of a second-order run) on a structure its pipeline has
// probed marks the state: that tangent is not the structure's, and near a critical load its
// small pivots would be misread as a mechanism. Later factorisations (Newton's tangents of the
// same structure, a bisection's probes towards a critical load) are never judged: a tangent that
// loses positive definiteness on the way is its driver's to report.
[[nodiscard]] std::expected<void, welv_solver::SolveError> factorise(PatternFactor& state,
                                                                     const welv_solver::CscMatrix& k);

}  // namespace welv_analysis
