#include "solver/cholesky.hpp"

#include <algorithm>

#include "common/parallel.hpp"
#include "solver/cholmod_backend.hpp"

namespace welv_solver {

namespace {

using backend::Form;

SolveError not_positive_definite(std::string detail) {
  return SolveError{SolveError::Kind::NotPositiveDefinite, std::move(detail)};
}

}  // namespace

std::unique_ptr<SolveScratch> SolveScratches::take() {
  std::lock_guard guard(lock_);
  if (free_.empty()) {
    ++made_;
    return std::make_unique<SolveScratch>();
  }
  std::unique_ptr<SolveScratch> s = std::move(free_.back());
  free_.pop_back();
  return s;
}

void SolveScratches::give_back(std::unique_ptr<SolveScratch> scratch) {
  std::lock_guard guard(lock_);
  free_.push_back(std::move(scratch));
}

std::size_t SolveScratches::count() const {
  std::lock_guard guard(lock_);
  return made_;
}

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

void SparseCholesky::solve_over_blocks(const CholeskyFactor& factor,
                                       Eigen::Ref<Eigen::MatrixXd> block, std::size_t width,
                                       SolveScratches& scratches) const {
  const auto cols = static_cast<std::size_t>(block.cols());
  if (cols == 0) return;
  const std::size_t w = std::max<std::size_t>(width, 1);
  welv_common::parallel_for_index((cols + w - 1) / w, [&](std::size_t b) {
    const std::size_t first = b * w;
    const std::size_t count = std::min(w, cols - first);
    std::unique_ptr<SolveScratch> scratch = scratches.take();
    backend::solve_over(factor.values,
                        block.middleCols(static_cast<Eigen::Index>(first),
                                         static_cast<Eigen::Index>(count)),
                        scratch.get());
    scratches.give_back(std::move(scratch));
  });
}

}  // namespace welv_solver
