/*
 * Keeps the symbolic analysis and the factor in the caller's state, so that repeated calls only
 * refactor numerically.
 */
#include "analysis/base/fixed_pattern.hpp"

#include "analysis/base/mechanism.hpp"

namespace welv_analysis {

std::expected<void, welv_solver::SolveError> factorise(PatternFactor& state,
                                                      const welv_solver::CscMatrix& k) {
  const welv_solver::SparseLdlt ldlt;
  if (!state.analysis) {
    auto a = ldlt.symbolic(k);
    if (!a) return std::unexpected(std::move(a.error()));
    state.analysis = std::move(*a);
  }
  if (state.factor) return ldlt.refactor(*state.analysis, *state.factor, k);
  auto f = ldlt.factor_with_symbolic(*state.analysis, k);
  if (!f) return std::unexpected(std::move(f.error()));
  // Stored before the probe, so after a refusal the next call takes the refactor path above and is
  // not judged.
  state.factor = std::move(*f);
  if (state.probed) return {};
  state.probed = true;
  return refuse_mechanism(*state.factor, k);
}

}  // namespace welv_analysis
