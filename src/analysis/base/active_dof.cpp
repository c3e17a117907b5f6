/*
 * Turns the model library's text about an inactive DOF into an unsupported-request error that
 * opens with the caller's own words.
 */
#include "analysis/base/active_dof.hpp"

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "model/active_dofs.hpp"

namespace welv_analysis {

std::expected<void, AnalysisError> check_active_dof(std::string_view what,
                                                    welv_model::AnalysisOption option,
                                                    std::uint64_t comp) {
  // Tested before the lookup, so only components 0 to 5 reach inactive_dof_text; 6 returns success
  // here.
  if (comp > 5) return {};
  const auto text = welv_model::inactive_dof_text(option, static_cast<std::size_t>(comp));
  if (!text) return {};
  return std::unexpected(unsupported(fmt::format("{}: {}", what, *text)));
}

}  // namespace welv_analysis
