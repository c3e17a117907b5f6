// The context an analysis error carries beyond its text, put on the Python exception.
#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "py/errors.hpp"
#include "solver/solve_error.hpp"

namespace welv::bind {

// Fixed texts: users and tests match these exactly; change them only with their tests.
void add_context(const welv_analysis::AnalysisError& e, Raise& raise) {
  using welv_analysis::AnalysisError;
  if (e.event) {
    const AnalysisError::EventPlace& at = *e.event;
    raise.attributes.emplace_back("event_index", static_cast<long long>(at.index));
    raise.attributes.emplace_back("event_kind", at.kind);
    // The note counts from 1, as a reader counts the events of a listing.
    raise.notes.push_back(at.kind == "stage"
                              ? fmt::format("at stage {} of {}", at.index + 1, at.count)
                              : fmt::format("at timeline event {} of {} ({})", at.index + 1,
                                            at.count, at.kind));
  }
  if (const auto* solve = std::get_if<AnalysisError::Solve>(&e.kind);
      solve != nullptr && solve->error->equation && !solve->error->dof.empty()) {
    const bool residual = solve->error->residual_row;
    const char* what = residual ? "largest residual at equation" : "failing equation";
    raise.notes.push_back(
        fmt::format("{} {}: {}", what, *solve->error->equation, solve->error->dof));
  }
}

void add_failing_equation(std::optional<std::uint64_t> equation, const std::string& dof,
                          Raise& raise) {
  if (equation && !dof.empty()) {
    raise.notes.push_back(fmt::format("failing equation {}: {}", *equation, dof));
  }
}

}  // namespace welv::bind
