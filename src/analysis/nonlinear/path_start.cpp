#include "analysis/nonlinear/path_start.hpp"

#include <algorithm>
#include <utility>

#include <Eigen/Core>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/failing_dof.hpp"
#include "common/extremes.hpp"
#include "model/validated.hpp"
#include "solver/ldlt.hpp"

namespace welv_analysis::nonlinear {

namespace {

std::expected<UnloadedStart, StartFailure> start_of(
    const welv_model::Model& model,
    std::expected<CorotSystem, NonlinearError> built) {
  const auto fail = [](auto kind) { return std::unexpected(StartFailure{std::move(kind)}); };
  if (!built) return fail(std::move(built.error()));
  UnloadedStart start{std::move(*built), {}, {}};
  const CorotSystem& s = start.system;
  // Exactly zero: a load of 1e-300 still gives a direction to scale.
  if (std::ranges::all_of(s.f, [](double v) { return v == 0.0; })) {
    return fail(StartFailure::ZeroLoad{});
  }
  const std::vector<double> u(s.n, 0.0);
  std::vector<double> full(s.n_full, 0.0);
  if (auto ok = s.eval_all(u, full, start.elements); !ok) return fail(std::move(ok.error()));
  welv_solver::CscMatrix k = s.pattern;
  s.tangent(start.elements, k);
  if (auto ok = s.factorise(start.factor, k); !ok) {
    if (ok.error().kind == welv_solver::SolveError::Kind::Singular) {
      // A zero pivot: the mechanism's equation, named as the model's node and DOF.
      name_failing_dof(ok.error(), model, s.dofs);
      return fail(StartFailure::Unstable{0, ok.error().equation, ok.error().dof});
    }
    return fail(solve_error(std::move(ok.error())));
  }
  if (const std::uint64_t neg = start.factor.factor->inertia().negative; neg > 0) {
    return fail(StartFailure::Unstable{neg});
  }
  return start;
}

}  // namespace

std::expected<UnloadedStart, StartFailure> unloaded_start(const welv_model::ValidatedModel& model) {
  return start_of(model.model, CorotSystem::build(model));
}

NewtonScratch NewtonScratch::make(const CorotSystem& system) {
  const std::size_t n = system.n;
  const std::size_t n_full = system.n_full;
  NewtonScratch s;
  s.f_ext.assign(n, 0.0);
  s.r.assign(n, 0.0);
  s.force.assign(n_full, 0.0);
  s.u_trial.assign(n, 0.0);
  s.trial_full.assign(n_full, 0.0);
  s.du.assign(n, 0.0);
  s.first.assign(n, 0.0);
  s.from.assign(n, 0.0);
  s.rhs.assign(2 * n, 0.0);
  s.tangent = system.pattern;
  return s;
}

double residual_tolerance(double tol_rel, double tol_abs, double ref, double floor) {
  return welv_common::nan_max(welv_common::nan_max(tol_rel * ref, tol_abs), floor);
}

void solve(const PatternFactor& factor, std::span<const double> b, std::span<double> x) {
  std::copy(b.begin(), b.end(), x.begin());
  Eigen::Map<Eigen::MatrixXd> col(x.data(), static_cast<Eigen::Index>(b.size()), 1);
  welv_solver::SparseLdlt{}.solve_in_place(*factor.factor, col);
}

void solve_two(const PatternFactor& factor, std::span<const double> a, std::span<const double> b,
               std::vector<double>& rhs) {
  const std::size_t n = a.size();
  rhs.resize(2 * n);
  std::copy(a.begin(), a.end(), rhs.begin());
  std::copy(b.begin(), b.end(), rhs.begin() + static_cast<std::ptrdiff_t>(n));
  Eigen::Map<Eigen::MatrixXd> cols(rhs.data(), static_cast<Eigen::Index>(n), 2);
  welv_solver::SparseLdlt{}.solve_in_place(*factor.factor, cols);
}

NonlinearError solve_error(welv_solver::SolveError e) {
  return NonlinearError{
      NonlinearError::Analysis{AnalysisError{AnalysisError::Solve{std::move(e)}}}};
}

NonlinearError interrupted_error() {
  return NonlinearError{
      NonlinearError::Analysis{AnalysisError{AnalysisError::Interrupted{}}}};
}

}  // namespace welv_analysis::nonlinear
