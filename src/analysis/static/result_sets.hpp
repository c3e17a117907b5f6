// Pointwise envelope over case results. Staged construction calls it directly
// for its envelope over ETAT states; `StaticResults::envelope` uses the same
// extremes for envelopes of combinations.
#pragma once

#include <expected>
#include <span>
#include <utility>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/static/static_results.hpp"

namespace welv_analysis {

// (minimum, maximum) over the states, component by component on the stored
// displacements, reactions and bar end values (NaN operands ignored). Both
// keep the descriptive terms, span polynomials and point loads of state 0 and
// are flagged non-superposable with case id -1. Refused (StagingReject) for an
// empty list and for states whose DOF counts or bar lists differ.
std::expected<std::pair<CaseResult, CaseResult>, AnalysisError> envelope_states(
    std::span<const CaseResult> states);

}  // namespace welv_analysis
