/*
 * Reads the pivot signs of a finished factor and solves right-hand sides with it, in place. The
 * solve entry points first ask whether the factor is an indefinite one held in supernodes; if so
 * the solver's own kernels run, otherwise the package's solve does. A batch is cut into column
 * blocks that run in parallel, each borrowing working storage from a mutex-guarded pool and
 * returning it afterwards.
 */
#include "solver/factor.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/parallel.hpp"
#include "solver/cholmod_backend.hpp"
#include "solver/supernodal_ldlt.hpp"

namespace welv_solver {

std::vector<double> SparseFactor::d_values() const { return backend::stored_diagonal(values); }

Inertia SparseFactor::inertia() const {
  Inertia in;
  for (double d : d_values()) {
    if (d < 0.0) {
      ++in.negative;
    } else if (d > 0.0) {
      ++in.positive;
    } else {
      ++in.zero;
    }
  }
  return in;
}

std::unique_ptr<SolveScratch> SolveScratches::take() {
  std::lock_guard guard(lock_);
  if (free_.empty()) {
    ++made_;
    return std::make_unique<SolveScratch>();
  }
  // The scratch returned last goes out first; made_ stays as it is, since it counts creations
  // only.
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

namespace {

// The layout of an indefinite factor the solver computed itself in supernodes; the package
// solves every other factor (the positive-definite ones, and the indefinite ones it factored
// column by column).
std::optional<backend::SupernodalLayout> own_supernodal(const SparseFactor& factor) {
  // The own kernels read a unit-diagonal L with D on its diagonal, so L·L^T values must not reach
  // them, even when stored in supernodes.
  if (factor.path != NumericPath::Indefinite) return std::nullopt;
  return backend::supernodal_layout(factor.values);
}

// The solver's own supernodal solve, in place. A right-hand side of another size must not pass
// for a solution: NaN, which every caller's finite-value check catches.
void own_solve(const backend::SupernodalLayout& layout, Eigen::Ref<Eigen::MatrixXd> rhs) {
  // The supernodal solve indexes layout.n rows without checking the block, so the sizes must be
  // compared before it is called.
  if (static_cast<std::int64_t>(rhs.rows()) != layout.n) {
    rhs.setConstant(std::nan(""));
    return;
  }
  backend::supernodal_ldlt_solve(layout, rhs);
}

}  // namespace

void solve_in_place(const SparseFactor& factor, Eigen::Ref<Eigen::MatrixXd> rhs) {
  if (rhs.cols() == 0 || rhs.rows() == 0) return;
  if (auto layout = own_supernodal(factor)) {
    own_solve(*layout, rhs);
    return;
  }
  backend::solve(factor.values, rhs);
}

void solve_into(const SparseFactor& factor, const Eigen::MatrixXd& b, Eigen::MatrixXd& x) {
  x = b;
  solve_over(factor, x);
}

void solve_over(const SparseFactor& factor, Eigen::Ref<Eigen::MatrixXd> block,
                SolveScratch* scratch) {
  if (block.cols() == 0 || block.rows() == 0) return;
  if (auto layout = own_supernodal(factor)) {
    own_solve(*layout, block);
    return;
  }
  backend::solve_over(factor.values, block, scratch);
}

void solve_over_blocks(const SparseFactor& factor, Eigen::Ref<Eigen::MatrixXd> block,
                       std::size_t width, SolveScratches& scratches) {
  const auto cols = static_cast<std::size_t>(block.cols());
  if (cols == 0) return;
  // A width of 0 counts as 1, which keeps the division below defined.
  const std::size_t w = std::max<std::size_t>(width, 1);
  // Rounds up: 10 columns at width 4 give (10 + 3) / 4 = 3 blocks of 4, 4 and 2 columns. The
  // blocks share no column, so the tasks write to the block without a lock.
  welv_common::parallel_for_index((cols + w - 1) / w, [&](std::size_t b) {
    const std::size_t first = b * w;
    const std::size_t count = std::min(w, cols - first);
    std::unique_ptr<SolveScratch> scratch = scratches.take();
    solve_over(factor,
               block.middleCols(static_cast<Eigen::Index>(first),
                                static_cast<Eigen::Index>(count)),
               scratch.get());
    scratches.give_back(std::move(scratch));
  });
}

}  // namespace welv_solver
