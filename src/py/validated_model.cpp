/*
 * Validates a model on the first request and hands out the stored result afterwards, under one
 * lock, so that drop() also waits while a validation runs.
 */
#include "py/validated_model.hpp"

#include "analysis/base/model_check.hpp"
#include "common/parallel.hpp"
#include "model/bar.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"
#include "model/node.hpp"

namespace welv {

std::expected<const welv_model::ValidatedModel*, welv_analysis::AnalysisError> ValidatedCache::of(
    const welv_model::Model& model) const {
  std::lock_guard lock(mu_);
  if (kept_ == nullptr) {
    // Validation runs on the workers when the solve that follows would.
    auto validated = welv_common::run_with_workers(
        welv_common::worth_workers(model.nodes.size(), model.bars.size(),
                                   model.load_cases.size()),
        [&] { return welv_analysis::validate_model(model); });
    // A failed validation stores nothing, so the next call validates again and reports the defect
    // afresh.
    if (!validated) return std::unexpected(std::move(validated.error()));
    kept_ = std::make_unique<const welv_model::ValidatedModel>(std::move(*validated));
  }
  return kept_.get();
}

}  // namespace welv
