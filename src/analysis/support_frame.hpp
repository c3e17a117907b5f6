// What the soil and uplift drivers share: a node's support frame, their cable refusal.
#pragma once

#include <cstdint>
#include <optional>

#include "model/model.hpp"

namespace welv_analysis {

// Why the soil and uplift drivers refuse cable elements.
inline constexpr const char* kNestedLoops =
    "rejected by design (docs/21 s.5.4 rule 5: nested nonlinear loops; a unified outer Newton is "
    "a later item)";

// The rotation of the node's support frame: the angle of the first support on
// the node whose rot_alpha is given and not 0 (NaN counts as not 0), if any.
inline std::optional<double> rotated_support_frame(const welv_model::Model& model,
                                                   std::int64_t node) {
  for (const welv_model::Support& s : model.supports) {
    if (s.node == node && s.rot_alpha && *s.rot_alpha != 0.0) return *s.rot_alpha;
  }
  return std::nullopt;
}

}  // namespace welv_analysis
