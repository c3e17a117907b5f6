// Small parsers shared by the binding classes. Each refusal raises ValueError
// with its text (thrown as `bind::Raise`, mapped by the entry shim).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.hpp"

namespace welv {

// "dx", "dy", "dz", "rx", "ry", "rz" (ASCII case ignored, nothing trimmed)
// to 0..5; otherwise "unknown DOF '{}'" with the lowered text.
int dof_index(std::string_view name);

// Section properties of one station from the keys "sx", "sy", "sz", "ix",
// "iy", "iz" and "ipol" (exact, case-sensitive). Missing sx, ix, iy, iz are
// 0.0; missing optional properties stay absent; every other key is ignored.
welv_model::Props props_from_map(const std::map<std::string, double>& map);

// One support frame per node: refuses a new non-zero `rot_alpha` when a
// support of the same node already has a different non-zero angle.
void reject_conflicting_rot_alpha(const std::vector<welv_model::Support>& supports,
                                  welv_model::Id node, std::optional<double> rot_alpha);

// ASCII letters A-Z lowered, everything else kept.
std::string ascii_lower(std::string_view s);

}  // namespace welv
