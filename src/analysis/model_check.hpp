// The one validation of every analysis entry point.
#pragma once

#include <expected>
#include <utility>

#include "analysis/analysis_error.hpp"
#include "model/validated.hpp"

namespace welv_analysis {

// The model validated with its references resolved, or its first defect as an analysis error
// ("model error: {}").
[[nodiscard]] inline std::expected<welv_model::ValidatedModel, AnalysisError> validate_model(
    const welv_model::Model& model) {
  auto validated = welv_model::validate(model);
  if (!validated) return std::unexpected(AnalysisError{AnalysisError::Model{validated.error()}});
  return std::move(*validated);
}

}  // namespace welv_analysis
