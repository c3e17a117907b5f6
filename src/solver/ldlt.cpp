/*
 * Factors sparse symmetric matrices as L·D·L^T and reports failures as SolveError. A one-off
 * factorisation runs the analysis and then the numeric phase; repeated ones on a fixed pattern
 * pass the analysis in and skip the first step. Both routes end in one numeric function, which
 * picks the kernels from the form of the analysis. The path recorded in the factor is what later
 * steers its solves.
 */
#include "solver/ldlt.hpp"

#include "solver/cholmod_backend.hpp"
#include "solver/supernodal_ldlt.hpp"

namespace welv_solver {

std::expected<void, SolveError> ldlt_numeric(const SymbolicAnalysis& analysis,
                                             FactorValues& values, const CscMatrix& a,
                                             bool reuse) {
  // A supernodal analysis (the solver's own, or the Cholesky's of a large pattern) is factored
  // by the solver's supernodal kernels; a column-by-column one by the package.
  std::expected<void, backend::Failure> done;
  if (analysis.supernodal()) {
    auto layout = backend::supernodal_storage(analysis, values, reuse);
    if (!layout) {
      return std::unexpected(SolveError{SolveError::Kind::Backend,
                                        "numeric factorisation failed: " + layout.error()});
    }
    // The layout describes the storage held by values, so the kernels write the factor straight
    // into it.
    done = backend::supernodal_ldlt(*layout, a);
  } else {
    done = backend::factorize(analysis, values, a, backend::Form::LDLt, reuse);
  }
  if (done) return {};
  backend::Failure& failure = done.error();
  // A refused pivot means the matrix is at fault and carries its equation, a row of the matrix
  // rather than an elimination step: if the ordering puts row 2 first, a zero first pivot reports
  // 2. Other failures, such as an entry outside the analysed pattern, become Backend.
  if (failure.pivot) {
    return std::unexpected(SolveError{
        SolveError::Kind::Singular,
        "LDLT pivot exactly zero or non-finite: " + std::move(failure.description),
        failure.equation,
        {}});
  }
  return std::unexpected(SolveError{SolveError::Kind::Backend, std::move(failure.description)});
}

std::expected<SymbolicAnalysis, SolveError> SparseLdlt::symbolic(const CscMatrix& a) const {
  auto analysis = backend::analyse(a, backend::Form::LDLt);
  if (!analysis) {
    return std::unexpected(SolveError{SolveError::Kind::Backend, std::move(analysis.error())});
  }
  return std::move(*analysis);
}

std::expected<SparseFactor, SolveError> SparseLdlt::factor(const CscMatrix& a) const {
  auto analysis = symbolic(a);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  return factor_with_symbolic(*analysis, a);
}

std::expected<SparseFactor, SolveError> SparseLdlt::factor_with_symbolic(
    const SymbolicAnalysis& analysis, const CscMatrix& a) const {
  SparseFactor f{FactorValues{}, analysis, NumericPath::Indefinite};
  auto done = ldlt_numeric(analysis, f.values, a, false);
  if (!done) return std::unexpected(std::move(done.error()));
  return f;
}

std::expected<void, SolveError> SparseLdlt::refactor(const SymbolicAnalysis& analysis,
                                                     SparseFactor& factor,
                                                     const CscMatrix& a) const {
  // Must be computed before the two assignments below, which overwrite the very fields it
  // compares. A factor left by the positive-definite path gets fresh storage even on the same
  // analysis.
  const bool reuse = !factor.values.empty() && factor.symbolic.data == analysis.data &&
                     factor.path == NumericPath::Indefinite;
  factor.symbolic = analysis;
  factor.path = NumericPath::Indefinite;
  return ldlt_numeric(analysis, factor.values, a, reuse);
}

void SparseLdlt::solve_in_place(const SparseFactor& factor,
                                Eigen::Ref<Eigen::MatrixXd> rhs) const {
  welv_solver::solve_in_place(factor, rhs);
}

}  // namespace welv_solver
