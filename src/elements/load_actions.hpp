// The span action of each load kind on a beam, side by side (implemented with the actions in
// beam_loads.cpp): load assembly calls these; nothing else interprets a load acting on a bar.
#pragma once

#include <optional>

#include "elements/beam.hpp"
#include "elements/beam_loads.hpp"
#include "elements/types.hpp"
#include "model/geometry.hpp"
#include "model/loads.hpp"

namespace welv_elements {

// The action of `load` on `beam`: for a load on one bar, `beam` is that bar's; self weight acts
// on every beam with a density. Nothing for loads that act on nodes (nodal forces, support
// displacements) and for self weight on a beam without density.
[[nodiscard]] std::optional<SpanAction> span_action(const Beam& beam, const welv_model::Load& load);

// Local components of a span-load vector: unchanged when local, R w when global; when projected,
// R w scaled by the sine of the angle between the bar and w (a zero vector stays zero).
[[nodiscard]] Vec3d to_local_load(const welv_model::V3& w, welv_model::LoadFrame frame,
                                  const Frame& r);

}  // namespace welv_elements
