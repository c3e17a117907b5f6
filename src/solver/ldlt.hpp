// Sparse LDL^T solver for symmetric matrices that may be indefinite, without
// pivoting: the elimination order is the one fixed by the symbolic analysis.
// The nonlinear analyses factor a new tangent of one fixed pattern at every
// iteration, so one analysis is shared by every refactorisation of the pattern,
// and the pivots D tell them the tangent's inertia.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include <Eigen/Core>

#include "solver/csc_matrix.hpp"
#include "solver/solve_error.hpp"
#include "solver/symbolic.hpp"

namespace welv_solver {

// Pivot counts by sign.
struct Inertia {
  std::uint64_t negative = 0;
  std::uint64_t zero = 0;
  std::uint64_t positive = 0;

  bool operator==(const Inertia&) const = default;
};

// L and D with P·A·P^T = L·D·L^T, in the layout of the analysis with D in place
// of L's unit diagonal: column by column (the first stored entry of factor column
// j is d_j), or in supernodes, dense blocks of consecutive columns (the solver's
// own analyses are supernodal; the column form comes from a Cholesky analysis of
// a small pattern). Both forms give the same pivots in the same order. Valid
// after a successful factorisation: every pivot is finite and non-zero. After a
// failed refactor it holds values that are not a factorisation and must be
// refactored before it is solved with or its pivots are read.
struct LdltFactor {
  FactorValues values;
  SymbolicAnalysis symbolic;

  // The n pivots in elimination order: position j holds the j-th pivot of
  // P·A·P^T, not the pivot of row j of A.
  std::vector<double> d_values() const;
  // Exact sign counts over d_values: d < 0 negative, d > 0 positive, anything
  // else (+-0.0, NaN) zero. For a valid factor zero is 0, and by Sylvester's law
  // the negative count is the number of negative eigenvalues of A.
  Inertia inertia() const;
};

// A stateless token. A pivot that is +-0.0, infinite or NaN stops the
// factorisation with Singular; every other pivot is used unchanged, however
// small or negative (no tolerance, no regularisation).
struct SparseLdlt {
  using Factor = LdltFactor;

  // Failure of the package (memory, index overflow): Backend.
  std::expected<SymbolicAnalysis, SolveError> symbolic(const CscMatrix& a) const;
  // symbolic, then factor_with_symbolic; the factor holds the only reference.
  std::expected<LdltFactor, SolveError> factor(const CscMatrix& a) const;
  // `a` must have the pattern the analysis was made from.
  std::expected<LdltFactor, SolveError> factor_with_symbolic(const SymbolicAnalysis& analysis,
                                                             const CscMatrix& a) const;
  // Refactors in place with no new ordering or symbolic work: when the factor
  // was computed on this very analysis its storage is overwritten, otherwise
  // fresh storage is laid out from the analysis. The factor holds `analysis`
  // afterwards, even when the numeric phase fails.
  std::expected<void, SolveError> refactor(const SymbolicAnalysis& analysis, LdltFactor& factor,
                                           const CscMatrix& a) const;
  // rhs (n rows, k columns, column-major) := A^-1 rhs, all columns in one call.
  // Columns are independent: a NaN in one column leaves the others untouched.
  void solve_in_place(const LdltFactor& factor, Eigen::Ref<Eigen::MatrixXd> rhs) const;
};

// The numeric LDL^T of `a` on `analysis` into `values`, shared by
// factor_with_symbolic and refactor. With `reuse`, `values` already holds a
// factor computed on `analysis` and is overwritten in place.
std::expected<void, SolveError> ldlt_numeric(const SymbolicAnalysis& analysis,
                                             FactorValues& values, const CscMatrix& a,
                                             bool reuse);

}  // namespace welv_solver
