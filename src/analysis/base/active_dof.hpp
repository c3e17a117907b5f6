// The refusal of a DOF component the model's kind does not carry, for every analysis that takes
// one (a load along it, a response read along it): a plane model has no dz, and a load or a
// peak along dz would be a line of zeros that reads like a result.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "analysis/base/analysis_error_fwd.hpp"
#include "model/geometry.hpp"

namespace welv_analysis {

// Refuses DOF `comp` when `option` locks it: "{what}: dz is inactive under Plane (its DOFs are
// dx, dy, rz)", `what` naming the call and its argument ("moving_convoy_force_history comp=2").
// A component above 5 is left to the caller's own range check.
[[nodiscard]] std::expected<void, AnalysisError> check_active_dof(
    std::string_view what, welv_model::AnalysisOption option, std::uint64_t comp);

}  // namespace welv_analysis
