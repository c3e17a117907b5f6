// What the soil and uplift drivers share: their error helpers, a node's support frame, their
// cable refusal and the flagging of their results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/base/analysis_error.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "model/model.hpp"
#include "model/model_error.hpp"
#include "model/support.hpp"

namespace welv_analysis {

// Why the soil and uplift drivers refuse cable elements.
inline constexpr const char* kNestedLoops =
    "rejected by design: the two nonlinear iterations would nest";

inline AnalysisError model_error(welv_model::ModelError::Kind kind) {
  return AnalysisError{AnalysisError::Model{welv_model::ModelError{std::move(kind)}}};
}

inline AnalysisError unsupported_feature(std::string text) {
  return model_error(welv_model::ModelError::Unsupported{std::move(text)});
}

inline AnalysisError not_converged(const char* what, std::size_t iterations) {
  return AnalysisError{AnalysisError::NotConverged{what, iterations}};
}

// The rotation of the node's support frame: the angle of the first support on the node whose
// rot_alpha is given and not 0 (NaN counts as not 0), if any — the rule of
// ValidatedModel::support_frames, for checks made before validation.
inline std::optional<double> rotated_support_frame(const welv_model::Model& model,
                                                   std::int64_t node) {
  for (const welv_model::Support& s : model.supports) {
    if (s.node == node && s.rot_alpha && *s.rot_alpha != 0.0) return *s.rot_alpha;
  }
  return std::nullopt;
}

// The set of the driver's cases, each flagged non-superposable.
inline StaticResults flagged_set(const StaticPipeline& pipeline, std::vector<CaseResult> cases) {
  for (CaseResult& c : cases) c.non_superposable = true;
  return result_set(pipeline, std::move(cases));
}

}  // namespace welv_analysis
