// The arc-length trace on the co-rotational beam: the check of its arguments, the entry that
// builds the co-rotational system of a validated model, and the trace's instance for callers
// that build the system themselves.
#include "analysis/nonlinear/arc_length_trace.hpp"

#include <utility>

#include "analysis/nonlinear/corot_system.hpp"
#include "analysis/nonlinear/path_start.hpp"
#include "model/validated.hpp"

namespace welv_analysis::nonlinear {

std::expected<void, ArcError> check_arc_length_arguments(const welv_model::Model& model,
                                                         const ArcLengthOptions& o) {
  if (auto ok = detail::check_trace_arguments(model, o); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = check_system_scope(model); !ok) {
    return std::unexpected(ArcError{ArcError::Corot{std::move(ok.error())}});
  }
  return {};
}

std::expected<ArcTrace, ArcError> arc_length_trace(const welv_model::ValidatedModel& model,
                                                   const ArcLengthOptions& o) {
  const welv_model::Model& m = model_of(model);
  if (auto ok = detail::check_trace_arguments(m, o); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return detail::arc_length_from(m, unloaded_start(model), o);
}

// The trace over a co-rotational system the caller builds, for the callers that see only its
// declaration.
template std::expected<ArcTrace, ArcError> arc_length_trace<CorotElement>(
    const welv_model::Model& model, std::expected<CorotSystem, NonlinearError> system,
    const ArcLengthOptions& options);

}  // namespace welv_analysis::nonlinear
