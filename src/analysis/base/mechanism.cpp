#include "analysis/base/mechanism.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <fmt/format.h>

#include "common/number_text.hpp"
#include "solver/csc_matrix.hpp"
#include "solver/factor.hpp"
#include "solver/solve_error.hpp"

namespace welv_analysis {

namespace {

// The stored diagonal entry of column `c`, 0 when none is stored.
double diagonal_entry(const welv_solver::CscMatrix& a, std::uint64_t c) {
  const std::uint64_t begin = a.col_ptr[c];
  const std::uint64_t end = a.col_count ? begin + (*a.col_count)[c] : a.col_ptr[c + 1];
  const auto first = a.row_idx.begin() + static_cast<std::ptrdiff_t>(begin);
  const auto last = a.row_idx.begin() + static_cast<std::ptrdiff_t>(end);
  const auto it = std::lower_bound(first, last, c);
  if (it == last || *it != c) return 0.0;
  return a.values[static_cast<std::size_t>(it - a.row_idx.begin())];
}

welv_solver::SolveError mechanism(double share, std::uint64_t equation) {
  welv_solver::SolveError e{
      welv_solver::SolveError::Kind::NearSingular,
      fmt::format("a load on every free DOF meets a stiffness of {:.2e} of the diagonal "
                  "stiffness it moves, below {:.0e}: a mechanism that rounding lets factor; "
                  "support or connect the DOF the note names",
                  welv_common::Num{share}, welv_common::Num{kMechanismStiffnessShare})};
  e.equation = equation;
  return e;
}

}  // namespace

std::expected<void, welv_solver::SolveError> refuse_mechanism(
    const welv_solver::SparseFactor& factor, const welv_solver::CscMatrix& a) {
  const std::size_t n = a.ncols;
  if (n == 0) return {};
  // 1 plus the fractional part of i times the golden ratio: entries in [1, 2), no two alike, so
  // that no symmetry of the model leaves a mechanism without a share of the load.
  std::vector<double> f(n);
  for (std::size_t i = 0; i < n; ++i) {
    f[i] = 1.0 + std::fmod(static_cast<double>(i) * 0.6180339887498949, 1.0);
  }
  std::vector<double> x = f;
  welv_solver::solve_in_place(
      factor, Eigen::Map<Eigen::MatrixXd>(x.data(), static_cast<Eigen::Index>(n), 1));
  // A solution the factor could not keep finite: a mechanism overflowed it.
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) return std::unexpected(mechanism(0.0, i));
  }
  double energy = 0.0;  // f·x = x·K·x
  double moved = 0.0;   // sum of A_ii x_i^2
  double most = 0.0;    // max of A_ii x_i^2, at `equation`
  std::uint64_t equation = 0;
  for (std::size_t i = 0; i < n; ++i) {
    energy += f[i] * x[i];
    // An indefinite tangent may hold a negative diagonal entry: its size is what counts.
    const double share = std::abs(diagonal_entry(a, i)) * x[i] * x[i];
    moved += share;
    if (share > most) {
      most = share;
      equation = i;
    }
  }
  if (most == 0.0) return {};  // nothing moved: no stiffness to judge
  // A tangent that is not positive definite may give f·x of either sign; only its size is set
  // against the diagonal stiffness. Terms beyond the range of doubles give no finite measure.
  const double t = std::abs(energy) / (std::sqrt(moved) * std::sqrt(most));
  if (t >= kMechanismStiffnessShare) return {};
  return std::unexpected(mechanism(t, equation));
}

}  // namespace welv_analysis
