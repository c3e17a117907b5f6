// The two older surfaces beside the event timeline: the stage list (bars and supports switched
// per stage, one linear increment per stage) and creep phasing of one held load case.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/static/static_results.hpp"
#include "model/creep.hpp"
#include "model/loads.hpp"
#include "model/model.hpp"

namespace welv_model {
struct ValidatedModel;
}  // namespace welv_model

// Each entry point below takes a validated model and judges its arguments first; its check is
// public (check_..._arguments), so that a caller holding an unvalidated model runs it before
// validation and reports these refusals before the model's defect.
namespace welv_analysis::phasing {

struct CreepKernel;  // analysis/phasing/increment.hpp

// The longest lists of the staged drivers: stages of a stage list or of a chain, branches of a
// variant tree, dates of a creep phasing. Each entry costs at least one solve; the bound is far
// above any real need and keeps one argument from deciding unbounded work.
inline constexpr std::size_t kMaxPhasingEntries = 1'000'000;

// BadInput "{what} must hold at most 1000000 entries (got n)" for a list above the bound.
[[nodiscard]] std::optional<AnalysisError> entries_fault(std::string_view what, std::size_t n);

struct Stage {
  std::vector<std::int64_t> activate_bars;
  std::vector<std::int64_t> deactivate_bars;
  std::vector<std::int64_t> activate_supports;  // node ids
  std::vector<std::int64_t> deactivate_supports;
  std::vector<welv_model::Load> loads;
};

// One accumulated full-layout state per stage, in stage order. Deactivated bars keep what they
// accumulated while active; deactivated supports spring back; a stage with no active bar solves
// nothing. Refuses more than kMaxPhasingEntries stages, then a model with cable elements.
[[nodiscard]] std::expected<void, AnalysisError> check_staged_construction_arguments(
    const welv_model::Model& model, std::span<const Stage> stages);
[[nodiscard]] std::expected<std::vector<CaseResult>, AnalysisError> solve_staged_construction(
    const welv_model::ValidatedModel& model, std::span<const Stage> stages);

struct CreepPhasingResult {
  std::vector<double> dates;
  std::vector<CaseResult> states;  // one per date
  CaseResult elastic;              // the held case's linear static state
};

enum class DateScheme : std::uint8_t { Construction, Aging };

// Holds load case `load_case` (loaded at age t0) while the concrete creeps and shrinks over
// `dates` under `kernel`. The one-shot kernel takes the dates in the given order, one
// creep-and-shrinkage increment on the whole model per date. A hereditary kernel runs the held
// case as a timeline (every bar and support activated at t0, the case's loads, one Date per
// date), so its states are those of solve_phasage_with_kernel on that timeline, each added to
// the case's elastic state. A t0 or a date that is not finite, or more than kMaxPhasingEntries
// dates, are refused first, then (hereditary kernels) a date before t0 or before the date
// preceding it, then a model with cable elements, then the law's material
// (check_concrete_material).
[[nodiscard]] std::expected<void, AnalysisError> check_creep_phasing_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    std::span<const double> dates, double t0, const CreepKernel& kernel);
[[nodiscard]] std::expected<CreepPhasingResult, AnalysisError> solve_creep_phasing(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, std::span<const double> dates,
    std::size_t load_case, double t0, const CreepKernel& kernel);

// The same over the dates of `scheme` from t0 to t_end (d0 seeds the aging scheme): dates that
// cannot be made are refused first, then what check_creep_phasing_arguments refuses.
[[nodiscard]] std::expected<void, AnalysisError> check_creep_phasing_auto_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    DateScheme scheme, double t0, double t_end, double d0, const CreepKernel& kernel);
[[nodiscard]] std::expected<CreepPhasingResult, AnalysisError> solve_creep_phasing_auto(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, DateScheme scheme,
    std::size_t load_case, double t0, double t_end, double d0, const CreepKernel& kernel);

}  // namespace welv_analysis::phasing
