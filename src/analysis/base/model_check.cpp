/*
 * Wraps the model library's error in the Model alternative of AnalysisError, and moves a validated
 * model out to the caller.
 */
#include "analysis/base/model_check.hpp"

#include "model/model_error.hpp"

namespace welv_analysis {

std::expected<welv_model::ValidatedModel, AnalysisError> validate_model(
    const welv_model::Model& model) {
  auto validated = welv_model::validate(model);
  if (!validated) return std::unexpected(AnalysisError{AnalysisError::Model{validated.error()}});
  return std::move(*validated);
}

}  // namespace welv_analysis
