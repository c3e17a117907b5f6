// A component of a bar's internal force that the structure option alone makes 0: one that
// answers some displacement of the bar's ends but none of a DOF the option leaves active (a
// grillage bar's Mz, a plane frame bar's My). Read as an influence effect it would be a line of
// zeros, and as an adjustment target a goal met or missed by construction, either reading like a
// result; the callers refuse it with the text here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/geometry.hpp"

namespace welv_assembly {
struct BarKinematics;
}  // namespace welv_assembly

namespace welv_analysis {

// The names of a bar's internal force components 0..5.
inline constexpr std::array<std::string_view, 6> kBarForceNames{"N",  "Ty", "Tz",
                                                                "Mx", "My", "Mz"};

// Why component `comp` (0..5) of the force of bar `bar_id` at `xi` is 0 whatever the loads, when
// the option alone makes it so: "the component is inactive under Plane (it answers only DOFs the
// option locks), so it is 0". Nothing for a component that a DOF the option keeps moves. The span
// loads a model may carry act on the active DOFs only (validation refuses the others), so the
// component is judged on the ends' displacements, each probed.
[[nodiscard]] std::optional<std::string> inactive_bar_component(
    const welv_assembly::BarKinematics& bar, std::int64_t bar_id,
    welv_model::AnalysisOption option, double xi, std::size_t comp);

}  // namespace welv_analysis
