// The span loads one case puts on a bar, as load assembly lists them: kept apart from loads.hpp
// so that the units that only pass lists of them along (the pipeline, the drivers, the results)
// do not bring in the beam element and its matrix types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "assembly/kinematics.hpp"
#include "elements/beam_loads.hpp"
#include "elements/types.hpp"

namespace welv_assembly {

// The span actions of one case on one bar.
struct BarLoad {
  std::size_t bar_pos = 0;
  welv_elements::BeamLoads loads;

  bool operator==(const BarLoad&) const = default;
};

// Adds the action to the bar's entry of `bar_loads` (made when the bar has none yet; `slot`
// holds per bar position 1 + its entry, 0 for none) and returns its equivalent nodal loads:
// global axes, origin node then extremity node.
welv_elements::Vec12 add_bar_action(std::vector<BarLoad>& bar_loads,
                                    std::vector<std::uint32_t>& slot, const BarKinematics& bar,
                                    const welv_elements::SpanAction& action);

// The loads of the bar at `bar_pos` in a list ordered like LoadVectors::bar_loads, or null when
// the bar carries none.
[[nodiscard]] const welv_elements::BeamLoads* loads_of(std::span<const BarLoad> list,
                                                       std::size_t bar_pos);

}  // namespace welv_assembly
