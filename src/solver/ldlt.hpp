// Sparse LDL^T solver for symmetric matrices that may be indefinite, without
// pivoting, the indefinite path of the sparse factor (factor.hpp): the
// elimination order is the one fixed by the symbolic analysis. The nonlinear
// analyses factor a new tangent of one fixed pattern at every iteration, so one
// analysis is shared by every refactorisation of the pattern, and the pivots D
// tell them the tangent's inertia.
#pragma once

#include <expected>

#include <Eigen/Core>

#include "solver/csc_matrix.hpp"
#include "solver/factor.hpp"
#include "solver/solve_error.hpp"
#include "solver/symbolic.hpp"

namespace welv_solver {

// A stateless token. A pivot that is +-0.0, infinite or NaN stops the
// factorisation with Singular; every other pivot is used unchanged, however
// small or negative (no tolerance, no regularisation). Its factors carry
// NumericPath::Indefinite: L and D with P·A·P^T = L·D·L^T, D in place of L's
// unit diagonal. On a supernodal analysis (the solver's own, or a Cholesky
// analysis of a large pattern) the solver factors in supernodes itself; on a
// column-by-column one (a Cholesky analysis of a small pattern) the package
// does. Both forms give the same pivots in the same order.
struct SparseLdlt {
  using Factor = SparseFactor;

  // Failure of the package (memory, index overflow): Backend.
  std::expected<SymbolicAnalysis, SolveError> symbolic(const CscMatrix& a) const;
  // symbolic, then factor_with_symbolic; the factor holds the only reference.
  std::expected<SparseFactor, SolveError> factor(const CscMatrix& a) const;
  // `a` must have the pattern the analysis was made from.
  std::expected<SparseFactor, SolveError> factor_with_symbolic(const SymbolicAnalysis& analysis,
                                                               const CscMatrix& a) const;
  // Refactors in place with no new ordering or symbolic work: when the factor
  // was computed on this very analysis by this path its storage is overwritten,
  // otherwise fresh storage is laid out from the analysis. The factor holds
  // `analysis` afterwards, even when the numeric phase fails.
  std::expected<void, SolveError> refactor(const SymbolicAnalysis& analysis, SparseFactor& factor,
                                           const CscMatrix& a) const;
  // solve_in_place of factor.hpp.
  void solve_in_place(const SparseFactor& factor, Eigen::Ref<Eigen::MatrixXd> rhs) const;
};

// The numeric LDL^T of `a` on `analysis` into `values`, shared by
// factor_with_symbolic and refactor. With `reuse`, `values` already holds a
// factor computed on `analysis` and is overwritten in place.
std::expected<void, SolveError> ldlt_numeric(const SymbolicAnalysis& analysis,
                                             FactorValues& values, const CscMatrix& a,
                                             bool reuse);

}  // namespace welv_solver
