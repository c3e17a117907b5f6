// The DOFs a structure option keeps, named, and the one refusal of a DOF it locks: every call
// that takes a DOF component (a load, a response, a support) refuses one the model's kind does
// not carry with this text, instead of answering zeros along it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/geometry.hpp"

namespace welv_model {

// The DOFs the option keeps, named in order: "dx, dy, rz" (Plane), "dz, rx, ry" (Grill), the
// six (Spatiale).
std::string_view option_dofs_text(AnalysisOption option);

// "dz is inactive under Plane (its DOFs are dx, dy, rz)"; nothing for a DOF the option keeps.
// `dof` is 0..5.
std::optional<std::string> inactive_dof_text(AnalysisOption option, std::size_t dof);

}  // namespace welv_model
