// The one validation of every analysis entry point.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "analysis/base/analysis_error.hpp"
#include "model/validated.hpp"

namespace welv_analysis {

// The model validated with its references resolved, or its first defect as an analysis error
// ("model error: {}"). Out of line, so that its callers need not see the model error's kinds.
[[nodiscard]] std::expected<welv_model::ValidatedModel, AnalysisError> validate_model(
    const welv_model::Model& model);

// An analysis entry point on the caller's model: `check(model)` judges what the entry point
// judges before the model (its arguments, the features it refuses), then the model is validated,
// then `run(validated)` does the work. A call with a bad argument and a bad model reports the
// argument.
template <class Check, class Run>
[[nodiscard]] auto on_model(const welv_model::Model& model, Check&& check, Run&& run)
    -> std::invoke_result_t<Run, const welv_model::ValidatedModel&> {
  if (auto ok = check(model); !ok) return std::unexpected(std::move(ok.error()));
  auto validated = validate_model(model);
  if (!validated) return std::unexpected(std::move(validated.error()));
  return run(*validated);
}

// The same for an entry point whose error is not the analysis error: `wrap` makes the model's
// defect into that error.
template <class Check, class Run, class Wrap>
[[nodiscard]] auto on_model(const welv_model::Model& model, Check&& check, Run&& run, Wrap&& wrap)
    -> std::invoke_result_t<Run, const welv_model::ValidatedModel&> {
  if (auto ok = check(model); !ok) return std::unexpected(std::move(ok.error()));
  auto validated = validate_model(model);
  if (!validated) return std::unexpected(wrap(std::move(validated.error())));
  return run(*validated);
}

// The same entry point on a model the caller has validated: the same checks, then the work.
template <class Check, class Run>
[[nodiscard]] auto on_validated(const welv_model::ValidatedModel& model, Check&& check, Run&& run)
    -> std::invoke_result_t<Run, const welv_model::ValidatedModel&> {
  if (auto ok = check(model.model); !ok) return std::unexpected(std::move(ok.error()));
  return run(model);
}

// The check of an entry point that judges nothing before the model.
inline std::expected<void, AnalysisError> no_checks(const welv_model::Model&) { return {}; }

}  // namespace welv_analysis
