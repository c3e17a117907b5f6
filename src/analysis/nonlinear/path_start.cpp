/*
 * Sorts a failed factorisation into a start failure, sets the residual tolerance, and solves with
 * a factor made beforehand. Both solves copy their right-hand sides into the output, which the
 * solver then overwrites.
 */
#include "analysis/nonlinear/path_start.hpp"

#include <algorithm>
#include <utility>

#include <Eigen/Core>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/failing_dof.hpp"
#include "common/extremes.hpp"
#include "model/model.hpp"
#include "model/validated.hpp"
#include "solver/ldlt.hpp"

namespace welv_analysis::nonlinear {

std::expected<UnloadedStart, StartFailure> unloaded_start(const welv_model::ValidatedModel& model) {
  return unloaded_start(model.model, CorotSystem::build(model));
}

StartFailure factor_failure(welv_solver::SolveError e, const welv_model::Model& model,
                            const welv_assembly::DofMap& dofs) {
  if (e.kind != welv_solver::SolveError::Kind::Singular) {
    return StartFailure{solve_error(std::move(e))};
  }
  // Must run before the return below, which moves the DOF name out of the error.
  name_failing_dof(e, model, dofs);
  return StartFailure{StartFailure::Unstable{0, e.equation, std::move(e.dof)}};
}

double residual_tolerance(double tol_rel, double ref, double floor) {
  // With tol_rel 1e-6, ref 1e3 and floor 1e-5 this gives 1e-3; with ref 1 the floor wins.
  return welv_common::nan_max(tol_rel * ref, floor);
}

void solve(const PatternFactor& factor, std::span<const double> b, std::span<double> x) {
  // x needs at least b.size() entries.
  std::copy(b.begin(), b.end(), x.begin());
  Eigen::Map<Eigen::MatrixXd> col(x.data(), static_cast<Eigen::Index>(b.size()), 1);
  welv_solver::SparseLdlt{}.solve_in_place(*factor.factor, col);
}

void solve_two(const PatternFactor& factor, std::span<const double> a, std::span<const double> b,
               std::vector<double>& rhs) {
  const std::size_t n = a.size();
  // b must be as long as a: for n = 3, a fills entries 0 to 2 and b 3 to 5. Neither may view rhs,
  // which is resized and overwritten.
  rhs.resize(2 * n);
  std::copy(a.begin(), a.end(), rhs.begin());
  std::copy(b.begin(), b.end(), rhs.begin() + static_cast<std::ptrdiff_t>(n));
  Eigen::Map<Eigen::MatrixXd> cols(rhs.data(), static_cast<Eigen::Index>(n), 2);
  welv_solver::SparseLdlt{}.solve_in_place(*factor.factor, cols);
}

}  // namespace welv_analysis::nonlinear
