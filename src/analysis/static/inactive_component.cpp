/*
 * Probes a bar with twelve unit end displacements, one at a time, and sets a component's largest
 * answer over all of them against its largest over the DOFs the option leaves free, giving a text
 * only when the locked ones alone account for it.
 */
#include "analysis/static/inactive_component.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analysis/static/recovery.hpp"
#include "assembly/kinematics.hpp"
#include "elements/bar_forces.hpp"
#include "elements/beam.hpp"

namespace welv_analysis {

std::optional<std::string> inactive_bar_component(const welv_assembly::BarKinematics& bar,
                                                   std::int64_t bar_id,
                                                   welv_model::AnalysisOption option, double xi,
                                                   std::size_t comp) {
  if (option == welv_model::AnalysisOption::Spatiale) return std::nullopt;
  double active = 0.0;
  // Stays 0 when no end motion moves the component at `xi`; the option is then not the cause, and
  // nothing is returned.
  double any = 0.0;
  for (int k = 0; k < 12; ++k) {
    welv_elements::Vec12 u = welv_elements::Vec12::Zero();
    u[k] = 1.0;
    welv_elements::BarForces record;
    fill_bar_record(record, bar_id, bar.beam, welv_elements::beam_end_values(bar.beam, u),
                    nullptr);
    // Magnitudes, so that answers of opposite sign compare by size.
    const double f = std::abs(record.force_at(comp, xi));
    any = std::max(any, f);
    // Both ends share one set of locks: k = 10 is DOF 4 of the second end.
    if (!welv_model::option_locks_dof(option, static_cast<std::size_t>(k % 6))) {
      active = std::max(active, f);
    }
  }
  // What an active DOF gives below this share of the largest answer is the rounding of the
  // bar's frame (cos(pi/2) = 6e-17).
  if (!(any > 0.0 && active <= 1e-9 * any)) return std::nullopt;
  return fmt::format(
      "the component is inactive under {} (it answers only DOFs the option locks), so it is 0",
      welv_model::option_text(option));
}

}  // namespace welv_analysis
