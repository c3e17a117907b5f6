// The validated form the Python Model keeps between edits. Validation resolves every reference of
// the model; a script that solves one model many times pays for it once. Any exclusive access to
// the model (every building method, a load appended through a case handle) drops it.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "analysis/base/analysis_error.hpp"
#include "model/validated.hpp"

namespace welv {

class ValidatedCache {
 public:
  ValidatedCache() = default;
  // The kept form refers to the model it was made of: a copied or moved model validates afresh.
  ValidatedCache(const ValidatedCache&) noexcept {}
  ValidatedCache(ValidatedCache&&) noexcept {}
  ValidatedCache& operator=(const ValidatedCache&) noexcept {
    drop();
    return *this;
  }
  ValidatedCache& operator=(ValidatedCache&&) noexcept {
    drop();
    return *this;
  }
  ~ValidatedCache() = default;

  // Forgets the kept form; called before any change to the model.
  void drop() noexcept {
    std::lock_guard lock(mu_);
    kept_.reset();
  }

  // The validated form of `model`, the one this cache kept since the last change, or a new one,
  // kept when validation passes; a defect is the analysis error "model error: ...". Calls that
  // share the model may ask at once: one validates, the others wait for it. The form stays valid
  // while the caller holds its access to the model.
  [[nodiscard]] std::expected<const welv_model::ValidatedModel*, welv_analysis::AnalysisError>
  of(const welv_model::Model& model) const;

 private:
  mutable std::mutex mu_;
  mutable std::unique_ptr<const welv_model::ValidatedModel> kept_;
};

// `run(validated)` on the kept validated form of `model`, or the model's defect. A binding body
// runs its own argument checks first, so that a call with a bad argument and a bad model reports
// the argument.
template <class Run>
auto on_kept(const ValidatedCache& cache, const welv_model::Model& model, Run&& run)
    -> std::invoke_result_t<Run, const welv_model::ValidatedModel&> {
  auto validated = cache.of(model);
  if (!validated) return std::unexpected(std::move(validated.error()));
  return run(**validated);
}

// The same for an entry point whose error is not the analysis error: `wrap` makes the model's
// defect into that error, as the entry point itself did.
template <class Run, class Wrap>
auto on_kept(const ValidatedCache& cache, const welv_model::Model& model, Run&& run, Wrap&& wrap)
    -> std::invoke_result_t<Run, const welv_model::ValidatedModel&> {
  auto validated = cache.of(model);
  if (!validated) return std::unexpected(wrap(std::move(validated.error())));
  return run(**validated);
}

// The `wrap` of an entry point whose own argument checks are costly (a fingerprint of the whole
// model, a list of dates): on a sound model the entry point judges them itself, once; on a model
// that fails validation `check()` runs here, so that its refusal still comes before the model's
// defect, which `wrap` makes into the entry point's error.
template <class Check, class Wrap>
auto check_then_defect(Check check, Wrap wrap) {
  return [check = std::move(check), wrap = std::move(wrap)](welv_analysis::AnalysisError e) {
    using Error = std::invoke_result_t<Wrap, welv_analysis::AnalysisError>;
    if (auto ok = check(); !ok) return Error(std::move(ok.error()));
    return wrap(std::move(e));
  };
}

// The same for an entry point whose error is the analysis error.
template <class Check>
auto check_then_defect(Check check) {
  return check_then_defect(std::move(check), [](welv_analysis::AnalysisError e) { return e; });
}

}  // namespace welv
