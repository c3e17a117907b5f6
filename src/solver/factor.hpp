// The numeric factor of a sparse symmetric matrix, whichever path made it, and the solves with it.
//
// Two numeric paths factor on one symbolic analysis: the positive-definite path (L·L^T, every
// pivot finite and strictly positive; SparseCholesky) and the symmetric-indefinite path (L·D·L^T
// without pivoting, every pivot finite and non-zero; SparseLdlt). The path is chosen per
// factorisation: an analysis serves both, and a factor records which one made it, so that every
// solve and every reading of its pivots takes the right form of the values. The solves below
// are the only ones: both solvers' solve members forward to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <Eigen/Core>

#include "solver/symbolic.hpp"

// The sparse package's dense matrix object; only the solver's sources see its layout.
struct cholmod_dense_struct;

namespace welv_solver {

// Pivot counts by sign.
struct Inertia {
  std::uint64_t negative = 0;
  std::uint64_t zero = 0;
  std::uint64_t positive = 0;

  bool operator==(const Inertia&) const = default;
};

// Which numeric factorisation made a factor.
enum class NumericPath : std::uint8_t {
  PositiveDefinite,  // P·A·P^T = L·L^T
  Indefinite,        // P·A·P^T = L·D·L^T, no pivoting
};

// The values of one numeric factorisation, the analysis they were computed on and the path that
// computed them, in the layout of the analysis: column by column (the first stored entry of
// column j is L_jj, or d_j in place of L's unit diagonal), or in supernodes, dense blocks of
// consecutive columns. Valid after a successful factorisation. After a failed refactorisation
// it holds values that are not a factorisation and must be refactored before it is solved with
// or its pivots are read.
struct SparseFactor {
  FactorValues values;
  SymbolicAnalysis symbolic;
  NumericPath path = NumericPath::PositiveDefinite;
  // The relative error of a plain solve on this factor under a load on every DOF, as the
  // structure's mechanism probe measured it (analysis/base/mechanism.hpp); 0 when not probed.
  double probed_accuracy = 0.0;
  // The share of the probe (the stiffness met along its displacement against the diagonal
  // stiffness it moves, the same in any consistent units); 1 when not probed.
  double probed_share = 1.0;

  // The n pivots in elimination order (position j holds the j-th pivot of P·A·P^T, not the pivot
  // of row j of A): D for the indefinite path, the diagonal of L for the positive-definite one.
  std::vector<double> d_values() const;
  // Exact sign counts over d_values: d < 0 negative, d > 0 positive, anything else (+-0.0, NaN)
  // zero. For a valid factor zero is 0, and by Sylvester's law the negative count is the number
  // of negative eigenvalues of A (none on the positive-definite path).
  Inertia inertia() const;
};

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

// rhs (n rows, k columns, column-major) := A^-1 rhs, all columns in one call. Columns are
// independent: a NaN in one column leaves the others untouched. A factor that cannot solve
// (empty, or of another size) leaves NaN, which every caller's finite-value check catches.
void solve_in_place(const SparseFactor& factor, Eigen::Ref<Eigen::MatrixXd> rhs);
// x := A^-1 b, b kept: x is resized to b's shape and written, the same bits as solve_in_place
// gives for b.
void solve_into(const SparseFactor& factor, const Eigen::MatrixXd& b, Eigen::MatrixXd& x);
// block := A^-1 block, the same bits as solve_in_place. On the positive-definite path the
// solution is written over the right-hand sides in their own storage: no solution block is
// allocated and nothing is copied back. The columns may lie apart (any leading dimension). With
// a supernodal factor no copy of the block is made either, only one column's worth of scratch.
// With a scratch, the solve works in it and leaves it for the next solve.
void solve_over(const SparseFactor& factor, Eigen::Ref<Eigen::MatrixXd> block,
                SolveScratch* scratch = nullptr);
// block := A^-1 block, its columns taken `width` at a time from the first (the last block may
// be narrower) and the blocks solved side by side on the worker pool, each by solve_over with
// a scratch of `scratches`. Every block is solved as solve_over solves it alone, so the bits of
// a column depend on its block, never on the number of threads. The factor is shared, read
// only. With the BLAS build that takes one caller at a time, the blocks queue for it.
void solve_over_blocks(const SparseFactor& factor, Eigen::Ref<Eigen::MatrixXd> block,
                       std::size_t width, SolveScratches& scratches);

}  // namespace welv_solver
