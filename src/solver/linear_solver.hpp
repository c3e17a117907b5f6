// The linear-solver interface, resolved at compile time: code written against
// `LinearSolver` is instantiated for one implementation, nothing dispatches at
// run time. Both implementations name one factor type, `SparseFactor`, which
// records the numeric path that made it, and share `SymbolicAnalysis` as their
// symbolic type.
#pragma once

#include <concepts>
#include <expected>

#include <Eigen/Core>

#include "solver/cholesky.hpp"
#include "solver/csc_matrix.hpp"
#include "solver/factor.hpp"
#include "solver/ldlt.hpp"
#include "solver/solve_error.hpp"
#include "solver/symbolic.hpp"

namespace welv_solver {

template <class S>
concept LinearSolver = requires(const S& solver, const CscMatrix& a,
                                const SymbolicAnalysis& analysis, typename S::Factor& factor,
                                const typename S::Factor& factored,
                                Eigen::Ref<Eigen::MatrixXd> rhs) {
  { solver.symbolic(a) } -> std::same_as<std::expected<SymbolicAnalysis, SolveError>>;
  { solver.factor(a) } -> std::same_as<std::expected<typename S::Factor, SolveError>>;
  {
    solver.factor_with_symbolic(analysis, a)
  } -> std::same_as<std::expected<typename S::Factor, SolveError>>;
  { solver.refactor(analysis, factor, a) } -> std::same_as<std::expected<void, SolveError>>;
  { solver.solve_in_place(factored, rhs) } -> std::same_as<void>;
};

static_assert(LinearSolver<SparseCholesky>);
static_assert(std::same_as<SparseCholesky::Factor, SparseLdlt::Factor>);
static_assert(LinearSolver<SparseLdlt>);

}  // namespace welv_solver
