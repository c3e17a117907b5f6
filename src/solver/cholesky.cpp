#include "solver/cholesky.hpp"

#include "solver/cholmod_backend.hpp"

namespace welv_solver {

namespace {

using backend::Form;

// The failure of a numeric phase: a refused pivot, with its row; anything else is the package's
// failure (a matrix too large for its indices, an invalid input), not a fault of the matrix's
// values. Running out of memory is thrown (cholmod_backend.cpp).
SolveError numeric_failure(backend::Failure failure) {
  if (!failure.pivot) {
    return SolveError{SolveError::Kind::Backend, std::move(failure.description)};
  }
  SolveError e{SolveError::Kind::NotPositiveDefinite, std::move(failure.description)};
  e.equation = failure.equation;
  return e;
}

}  // namespace

std::expected<SymbolicAnalysis, SolveError> SparseCholesky::symbolic(const CscMatrix& a) const {
  auto analysis = backend::analyse(a, Form::LLt);
  // The analysis reads the pattern alone: its failure says nothing of the values.
  if (!analysis) {
    return std::unexpected(SolveError{SolveError::Kind::Backend, std::move(analysis.error())});
  }
  return std::move(*analysis);
}

std::expected<SparseFactor, SolveError> SparseCholesky::factor(const CscMatrix& a) const {
  auto analysis = symbolic(a);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  return factor_with_symbolic(*analysis, a);
}

std::expected<SparseFactor, SolveError> SparseCholesky::factor_with_symbolic(
    const SymbolicAnalysis& analysis, const CscMatrix& a) const {
  SparseFactor f{FactorValues{}, analysis, NumericPath::PositiveDefinite};
  auto done = backend::factorize(analysis, f.values, a, Form::LLt, false);
  if (!done) return std::unexpected(numeric_failure(std::move(done.error())));
  return f;
}

std::expected<void, SolveError> SparseCholesky::refactor(const SymbolicAnalysis& analysis,
                                                         SparseFactor& factor,
                                                         const CscMatrix& a) const {
  const bool reuse = !factor.values.empty() && factor.symbolic.data == analysis.data &&
                     factor.path == NumericPath::PositiveDefinite;
  factor.symbolic = analysis;
  factor.path = NumericPath::PositiveDefinite;
  auto done = backend::factorize(analysis, factor.values, a, Form::LLt, reuse);
  if (!done) return std::unexpected(numeric_failure(std::move(done.error())));
  return {};
}

void SparseCholesky::solve_in_place(const SparseFactor& factor,
                                    Eigen::Ref<Eigen::MatrixXd> rhs) const {
  welv_solver::solve_in_place(factor, rhs);
}

void SparseCholesky::solve_into(const SparseFactor& factor, const Eigen::MatrixXd& b,
                                Eigen::MatrixXd& x) const {
  welv_solver::solve_into(factor, b, x);
}

void SparseCholesky::solve_over(const SparseFactor& factor, Eigen::Ref<Eigen::MatrixXd> block,
                                SolveScratch* scratch) const {
  welv_solver::solve_over(factor, block, scratch);
}

void SparseCholesky::solve_over_blocks(const SparseFactor& factor,
                                       Eigen::Ref<Eigen::MatrixXd> block, std::size_t width,
                                       SolveScratches& scratches) const {
  welv_solver::solve_over_blocks(factor, block, width, scratches);
}

}  // namespace welv_solver
