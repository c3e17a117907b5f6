// Sparse Cholesky (LL^T) solver for symmetric positive-definite matrices: the
// linear static pipeline factors its stiffness once and solves every load case
// in one multi-column call.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include <Eigen/Core>

#include "solver/csc_matrix.hpp"
#include "solver/solve_error.hpp"
#include "solver/symbolic.hpp"

// The sparse package's dense matrix object; only the solver's sources see its layout.
struct cholmod_dense_struct;

namespace welv_solver {

// The working storage of solves, kept from one solve to the next so that a batch of solves
// allocates it once. One scratch serves one thread at a time. A supernodal factor's solve works
// in the block itself and needs one column and the triangular solves' small workspace; the
// column-by-column factor's solve uses the package's own scratch, and a few columns of solution
// when the block's columns lie apart.
class SolveScratch {
 public:
  SolveScratch() = default;
  SolveScratch(const SolveScratch&) = delete;
  SolveScratch& operator=(const SolveScratch&) = delete;
  ~SolveScratch();

  std::vector<double> column;    // one column, n values (a few, column by column)
  std::vector<double> e_values;  // columns x the factor's largest supernode update
  cholmod_dense_struct* y = nullptr;
  cholmod_dense_struct* e = nullptr;
};

// Scratches for solves that run side by side: a solve takes one and gives it back, so that there
// are never more of them than solves running at once, each kept for the next solve. Safe to share
// between threads.
class SolveScratches {
 public:
  SolveScratches() = default;
  SolveScratches(const SolveScratches&) = delete;
  SolveScratches& operator=(const SolveScratches&) = delete;

  // A scratch no other solve holds: a kept one, or a new one when every kept one is in use.
  [[nodiscard]] std::unique_ptr<SolveScratch> take();
  void give_back(std::unique_ptr<SolveScratch> scratch);
  // How many scratches exist now (kept or taken).
  [[nodiscard]] std::size_t count() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<SolveScratch>> free_;
  std::size_t made_ = 0;
};

// L with P·A·P^T = L·L^T, in the layout of `symbolic`.
struct CholeskyFactor {
  FactorValues values;
  SymbolicAnalysis symbolic;
};

// A stateless token: all state lives in the analyses and the factors. Every
// failure, of the symbolic or of the numeric phase, is NotPositiveDefinite with
// a one-line description naming the failing pivot's position in elimination
// order (or the resource that failed). A pivot is refused unless it is finite
// and strictly positive; there is no tolerance, so a tiny positive pivot of a
// near-mechanism factors and is left to the caller's residual check.
struct SparseCholesky {
  using Factor = CholeskyFactor;

  std::expected<SymbolicAnalysis, SolveError> symbolic(const CscMatrix& a) const;
  std::expected<CholeskyFactor, SolveError> factor(const CscMatrix& a) const;
  std::expected<CholeskyFactor, SolveError> factor_with_symbolic(const SymbolicAnalysis& analysis,
                                                                 const CscMatrix& a) const;
  // Refactors in place; reuses the factor's storage when it was computed on
  // this very analysis. The factor holds `analysis` afterwards, even on failure.
  std::expected<void, SolveError> refactor(const SymbolicAnalysis& analysis,
                                           CholeskyFactor& factor, const CscMatrix& a) const;
  // rhs (n rows, k columns, column-major) := A^-1 rhs, all columns in one call.
  // Columns are independent: a NaN in one column leaves the others untouched.
  void solve_in_place(const CholeskyFactor& factor, Eigen::Ref<Eigen::MatrixXd> rhs) const;
  // x := A^-1 b, b kept: x is resized to b's shape and written, the same bits as solve_in_place
  // gives for b.
  void solve_into(const CholeskyFactor& factor, const Eigen::MatrixXd& b, Eigen::MatrixXd& x) const;
  // block := A^-1 block, the same bits as solve_in_place, the solution written over the
  // right-hand sides in their own storage: no solution block is allocated and nothing is copied
  // back. The columns may lie apart (any leading dimension). With a supernodal factor no copy
  // of the block is made either, only one column's worth of scratch. With a scratch, the solve
  // works in it and leaves it for the next solve.
  void solve_over(const CholeskyFactor& factor, Eigen::Ref<Eigen::MatrixXd> block,
                  SolveScratch* scratch = nullptr) const;
  // block := A^-1 block, its columns taken `width` at a time from the first (the last block may
  // be narrower) and the blocks solved side by side on the worker pool, each by solve_over with
  // a scratch of `scratches`. Every block is solved as solve_over solves it alone, so the bits of
  // a column depend on its block, never on the number of threads. The factor is shared, read
  // only. With the BLAS build that takes one caller at a time, the blocks queue for it.
  void solve_over_blocks(const CholeskyFactor& factor, Eigen::Ref<Eigen::MatrixXd> block,
                         std::size_t width, SolveScratches& scratches) const;
};

}  // namespace welv_solver
