#include "solver/cholesky.hpp"

#include "solver/cholmod_backend.hpp"

namespace welv_solver {

namespace {

using backend::Form;

SolveError not_positive_definite(std::string detail) {
  return SolveError{SolveError::Kind::NotPositiveDefinite, std::move(detail)};
}

}  // namespace

std::expected<SymbolicAnalysis, SolveError> SparseCholesky::symbolic(const CscMatrix& a) const {
  auto analysis = backend::analyse(a, Form::LLt);
  if (!analysis) return std::unexpected(not_positive_definite(std::move(analysis.error())));
  return std::move(*analysis);
}

std::expected<CholeskyFactor, SolveError> SparseCholesky::factor(const CscMatrix& a) const {
  auto analysis = symbolic(a);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  return factor_with_symbolic(*analysis, a);
}

std::expected<CholeskyFactor, SolveError> SparseCholesky::factor_with_symbolic(
    const SymbolicAnalysis& analysis, const CscMatrix& a) const {
  CholeskyFactor f{FactorValues{}, analysis};
  auto done = backend::factorize(analysis, f.values, a, Form::LLt, false);
  if (!done) return std::unexpected(not_positive_definite(std::move(done.error().description)));
  return f;
}

std::expected<void, SolveError> SparseCholesky::refactor(const SymbolicAnalysis& analysis,
                                                         CholeskyFactor& factor,
                                                         const CscMatrix& a) const {
  const bool reuse = !factor.values.empty() && factor.symbolic.data == analysis.data;
  factor.symbolic = analysis;
  auto done = backend::factorize(analysis, factor.values, a, Form::LLt, reuse);
  if (!done) return std::unexpected(not_positive_definite(std::move(done.error().description)));
  return {};
}

void SparseCholesky::solve_in_place(const CholeskyFactor& factor,
                                    Eigen::Ref<Eigen::MatrixXd> rhs) const {
  backend::solve(factor.values, rhs);
}

void SparseCholesky::solve_into(const CholeskyFactor& factor, const Eigen::MatrixXd& b,
                                Eigen::MatrixXd& x) const {
  x = b;
  backend::solve_over(factor.values, x);
}

void SparseCholesky::solve_over(const CholeskyFactor& factor, Eigen::Ref<Eigen::MatrixXd> block,
                                SolveScratch* scratch) const {
  backend::solve_over(factor.values, block, scratch);
}

}  // namespace welv_solver
