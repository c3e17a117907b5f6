// Tendons in a staged run: the equivalent loads of a tendon, tensioning with the instantaneous
// losses, the concrete stress at the tendon level and the elastic (K = 1) redistribution of the
// live tendons after an increment.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/phasing/events.hpp"
#include "analysis/phasing/increment.hpp"
#include "analysis/phasing/state.hpp"

namespace welv_analysis::phasing {

// The self-equilibrated load set of a tendon of force `force` on its bar of length `length`:
// the uniform load balancing the parabola's curvature (always first), then the anchor forces
// along the tendon's end tangents with their eccentricity moments, origin then extremity. A bar
// the model does not know gets the uniform load alone.
[[nodiscard]] std::expected<std::vector<welv_model::Load>, AnalysisError> tendon_full_load_set(
    const PhasingCtx& ctx, const LiveTendon& tendon, double length);

// The concrete stress at the tendon level produced by `bf` (compression negative): at
// mid-length for a bonded tendon, the 3-point Gauss mean along it for an unbonded one. A zero
// rigidity drops its term.
[[nodiscard]] double tendon_level_stress_coupled(const BarForces& bf, const LiveTendon& tendon,
                                                 bool bonded, double e_c, double ea, double ei);

// (EA, EIy, EIz) of the bar at `pos`, from its replacing section at mid-length when the run
// changed it.
[[nodiscard]] std::array<double, 3> effective_rig(
    const PhasingCtx& ctx, const std::unordered_map<Id, Id>& section_overrides, std::size_t pos);

// Tensions the entries in order: friction and anchorage set-back, the live tendons appended,
// one "prestress" increment into S(Po), then the redistribution onto the tendons live before
// the event. A loss leaving a force <= 0 is refused. A failure part-way leaves what was done
// (the run stops).
[[nodiscard]] std::expected<void, AnalysisError> tension(PhasingState& state,
                                                         const PhasingCtx& ctx,
                                                         std::span<const TendonEntry> entries);

// One pass of the elastic shortening of the first `count` live tendons under the increment
// whose bar records are `inc_bars`: each loss-tracked tendon loses (ep/Ec)(-sigma) ap, and the
// lost forces are solved as one "redistribution" increment into `acc` and S(Po), itself not
// redistributed. A loss leaving a force <= 0 is refused; `tendons` starts the run's list.
[[nodiscard]] std::expected<void, AnalysisError> apply_elastic_redistribution(
    const PhasingCtx& ctx, const ActiveStructure& view, CaseResult& acc, CaseResult& s_po,
    std::span<LiveTendon> tendons, const std::vector<BarForces>& inc_bars,
    AnalysisRegime regime, std::vector<std::pair<std::string, AnalysisRegime>>& stamps);

}  // namespace welv_analysis::phasing
