#include "analysis/static/factor_verdict.hpp"

#include <utility>
#include <vector>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/failing_dof.hpp"
#include "analysis/base/mechanism.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "assembly/structure.hpp"
#include "model/model.hpp"
#include "solver/cholesky.hpp"
#include "solver/solve_error.hpp"

namespace welv_analysis {

std::expected<welv_solver::SparseFactor, AnalysisError> factor_unprobed(
    const welv_model::Model& model, const welv_assembly::Structure& structure,
    const welv_solver::CscMatrix& k, bool own_analysis) {
  const welv_solver::SparseCholesky cholesky;
  auto factor = [&]() -> std::expected<welv_solver::SparseFactor, welv_solver::SolveError> {
    if (own_analysis) return cholesky.factor(k);
    auto analysis = welv_assembly::linear_analysis(structure, k);
    if (!analysis) return std::unexpected(std::move(analysis.error()));
    return cholesky.factor_with_symbolic(*analysis, k);
  }();
  if (!factor) {
    AnalysisError e{AnalysisError::Solve{std::move(factor.error())}};
    name_failing_dof(e, model, structure.dofs);
    return std::unexpected(std::move(e));
  }
  return std::move(*factor);
}

namespace {

// Whether the elastic supports of `structure` store at least half of the energy of `x` (a
// displacement of its free DOFs, in their numbering), which then holds the structure along x by
// those springs alone.
bool held_by_springs(const welv_assembly::Structure& structure, const welv_solver::CscMatrix& k,
                     std::span<const double> x) {
  if (structure.springs.empty()) return false;
  std::vector<double> y;
  sparse_matvec(k, x, y);
  double total = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) total += x[i] * y[i];
  double springs = 0.0;
  const auto& eq = structure.dofs.eq;
  for (const welv_assembly::SpringTerm& t : structure.springs) {
    if (t.row >= eq.size() || t.col >= eq.size() || !eq[t.row] || !eq[t.col]) continue;
    springs += t.k * x[*eq[t.row]] * x[*eq[t.col]];
  }
  return springs >= 0.5 * total;
}

}  // namespace

std::expected<double, AnalysisError> probe_accuracy(const welv_model::Model& model,
                                                    const welv_assembly::Structure& structure,
                                                    const welv_solver::SparseFactor& factor,
                                                    const welv_solver::CscMatrix& k) {
  const FactorProbe probe = probe_factor(factor, k);
  const bool springs =
      !probe.displacement.empty() && held_by_springs(structure, k, probe.displacement);
  if (auto ok = refusal_of(probe, springs); !ok) {
    AnalysisError e{AnalysisError::Solve{std::move(ok.error())}};
    name_failing_dof(e, model, structure.dofs);
    return std::unexpected(std::move(e));
  }
  return probe.accuracy;
}

std::expected<void, AnalysisError> probe_mechanism(const welv_model::Model& model,
                                                   const welv_assembly::Structure& structure,
                                                   welv_solver::SparseFactor& factor,
                                                   const welv_solver::CscMatrix& k) {
  auto accuracy = probe_accuracy(model, structure, factor, k);
  if (!accuracy) return std::unexpected(std::move(accuracy.error()));
  factor.probed_accuracy = *accuracy;
  return {};
}

std::expected<welv_solver::SparseFactor, AnalysisError> factor_free_stiffness(
    const welv_model::Model& model, const welv_assembly::Structure& structure,
    const welv_solver::CscMatrix& k, bool own_analysis) {
  auto factor = factor_unprobed(model, structure, k, own_analysis);
  if (!factor) return factor;
  // A mechanism that rounding lets factor is refused here, whatever the loads solved later.
  if (auto ok = probe_mechanism(model, structure, *factor, k); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return factor;
}

}  // namespace welv_analysis
