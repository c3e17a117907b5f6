// Static drivers for soil that can carry only a bounded reaction: capped nodal
// soil springs and capped distributed Winkler beds along bars.
//
// The nodal driver solves each case by Newton's method on the structure's
// sparse stiffness, the springs beyond their caps leaving the tangent with their
// capped reaction on the load side (capped_springs.hpp). The distributed driver
// keeps the full elastic beds in one factorised stiffness and applies the
// difference between the capped and the elastic bed reaction as extra (pseudo)
// loads, recomputing them after every solve until they settle (initial-stress
// iteration).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/static/static_results.hpp"
#include "model/soil_limits.hpp"

namespace welv_model {
struct Model;
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis {

// The records of capped soil (SoilSpring, SoilAxis, BarSoilCap) are kept on the model.
using welv_model::BarSoilCap;
using welv_model::SoilAxis;
using welv_model::SoilSpring;

// "Fx", "Fy", "Fz", "Mx".
std::string_view soil_axis_name(SoilAxis axis);

// Iteration limit of both drivers when none is given (passes per load case).
inline constexpr std::size_t kSoilDefaultIterations = 2000;

// Static analysis with capped nodal soil springs. Without springs or without a
// load case the linear result of `solve_static` is returned unchanged; otherwise
// one case per load case in model order, each flagged non-superposable. The
// reaction reported at a spring's DOF is the soil's reaction, the capped value
// where the spring yields, so that the reactions balance the loads.
// Refuses a spring with crossed or NaN bounds, a DOF above 5, a second spring
// on the same node and DOF, no given non-zero diagonal elastic spring on its
// node and DOF or one that is not finite and > 0, or a rotated support frame at
// its node; a load that the springs cannot carry within their caps is refused
// (BadInput); a limit of 0 or running out of passes is NotConverged.
[[nodiscard]] std::expected<StaticResults, AnalysisError> solve_static_plastic_soil_capped(
    const welv_model::ValidatedModel& model, std::span<const SoilSpring> springs,
    std::optional<std::size_t> max_iterations = std::nullopt);
// What each driver judges before the model: the springs or caps, a cable element and the limit.
// A caller holding an unvalidated model runs it before validation, so that these refusals come
// before a model defect.
[[nodiscard]] std::expected<void, AnalysisError> check_plastic_soil_arguments(
    const welv_model::Model& model, std::span<const SoilSpring> springs,
    std::optional<std::size_t> max_iterations = std::nullopt);
[[nodiscard]] std::expected<void, AnalysisError> check_plastic_soil_bars_arguments(
    const welv_model::Model& model, std::span<const BarSoilCap> caps,
    std::optional<std::size_t> max_iterations = std::nullopt);

// Static analysis with pseudo-plastic caps on the uniform Winkler beds of bars.
// Same fall-backs and flags as the nodal driver; the bar forces of a capped bar
// include the converged pseudo bed load as a uniform local span load.
[[nodiscard]] std::expected<StaticResults, AnalysisError> solve_static_plastic_soil_bars_capped(
    const welv_model::ValidatedModel& model, std::span<const BarSoilCap> caps,
    std::optional<std::size_t> max_iterations = std::nullopt);

}  // namespace welv_analysis
