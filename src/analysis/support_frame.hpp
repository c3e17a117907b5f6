// The support frame of a node, as the soil and uplift drivers need it.
#pragma once

#include <cstdint>
#include <optional>

#include "model/model.hpp"

namespace welv_analysis {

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
