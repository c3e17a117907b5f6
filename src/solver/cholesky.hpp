// Sparse Cholesky (LL^T) solver for symmetric positive-definite matrices, the positive-definite
// path of the sparse factor (factor.hpp): the linear static pipeline factors its stiffness once
// and solves every load case in one multi-column call.
#pragma once

#include <cstddef>
#include <expected>

#include <Eigen/Core>

#include "solver/csc_matrix.hpp"
#include "solver/factor.hpp"
#include "solver/solve_error.hpp"
#include "solver/symbolic.hpp"

namespace welv_solver {

// A stateless token: all state lives in the analyses and the factors. A refused
// pivot is NotPositiveDefinite with a one-line description naming its position in
// elimination order; a failure of the package itself (indices too small for the
// factor, an invalid input) is Backend, and running out of memory in either
// phase throws OutOfMemory (common/out_of_memory.hpp), never passing for a
// matrix that is not positive definite. A pivot is refused unless it is finite
// and strictly positive; there is no tolerance, so a tiny positive pivot of a
// near-mechanism factors and is left to the caller's residual check. Its factors
// carry NumericPath::PositiveDefinite; the analysis may be any (an indefinite
// solver's too).
struct SparseCholesky {
  using Factor = SparseFactor;

  std::expected<SymbolicAnalysis, SolveError> symbolic(const CscMatrix& a) const;
  std::expected<SparseFactor, SolveError> factor(const CscMatrix& a) const;
  std::expected<SparseFactor, SolveError> factor_with_symbolic(const SymbolicAnalysis& analysis,
                                                               const CscMatrix& a) const;
  // Refactors in place; reuses the factor's storage when it was computed on
  // this very analysis by this path. The factor holds `analysis` afterwards, even on failure.
  std::expected<void, SolveError> refactor(const SymbolicAnalysis& analysis,
                                           SparseFactor& factor, const CscMatrix& a) const;
  // The solves of factor.hpp.
  void solve_in_place(const SparseFactor& factor, Eigen::Ref<Eigen::MatrixXd> rhs) const;
  void solve_into(const SparseFactor& factor, const Eigen::MatrixXd& b, Eigen::MatrixXd& x) const;
  void solve_over(const SparseFactor& factor, Eigen::Ref<Eigen::MatrixXd> block,
                  SolveScratch* scratch = nullptr) const;
  void solve_over_blocks(const SparseFactor& factor, Eigen::Ref<Eigen::MatrixXd> block,
                         std::size_t width, SolveScratches& scratches) const;
};

}  // namespace welv_solver
