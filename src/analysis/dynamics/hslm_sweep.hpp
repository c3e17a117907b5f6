// The HSLM resonance sweep: a train crossing a deck at each of a list of speeds, integrated by the
// step schemes (step_scheme.hpp) on the sparse K and M of the model, keeping only the peak of
// one free DOF at each crossing. The convoy's loads are those of moving_loads.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/dynamics/moving_loads.hpp"
#include "analysis/dynamics/step_scheme.hpp"

namespace welv_model {
struct Model;
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::dynamics {

// The most speeds one sweep runs.
inline constexpr std::uint64_t kMaxSweepSpeeds = 100'000;

}  // namespace welv_analysis::dynamics

namespace welv_analysis::traffic {

// The step of a sweep whose caller gives no step count: kSweepStepsPerPeriod steps per period of
// the highest frequency a crossing must resolve, the greatest of kSweepLowestHighFrequency
// (Hz), 1.5 f1 and f3 (f1 and f3 the first and third frequencies of the model's modes, whatever
// their direction). A resonance builds over twenty coaches, so a small period error of the
// integrator detunes it; the peak errs as the square of the step. Measured: with this step the
// peaks of spans of 10 to 25 m under HSLM-A at and beside their resonances (first mode of 5 to
// 31 Hz, damping 0.5 to 1.7 %, up to the tenth harmonic) lie within 0.42 % of converged runs.
inline constexpr double kSweepStepsPerPeriod = 60.0;
inline constexpr double kSweepLowestHighFrequency = 30.0;

// What hslm_resonance_sweep_dynamic judges before the model: the path, the speed count and a
// given nsteps_per_crossing, then the first speed's own checks (its value, the train entering
// the deck from r0 or, none given, from its default), then `comp` (a DOF the model's kind
// carries, check_active_dof) and the convoy history's (check_moving_convoy_force_arguments). A caller holding an unvalidated model runs it before
// validation, so that these refusals come before the model's defect. A sweep without speeds
// runs nothing, and reads nothing of the model.
[[nodiscard]] std::expected<void, AnalysisError> check_hslm_sweep_arguments(
    const welv_model::Model& model, std::span<const dynamics::PathStation> path,
    const dynamics::Convoy& convoy, std::uint64_t comp, std::optional<double> r0,
    std::span<const double> speeds, std::optional<std::uint64_t> nsteps_per_crossing);

// The reference position r0 that puts the convoy just before the path: its axle of largest
// offset on the first station (an axle at offset o stands at r0 + o at the start, and the convoy
// runs toward increasing s). The first station itself for a convoy without axles.
[[nodiscard]] double sweep_default_r0(std::span<const dynamics::PathStation> path,
                                      const dynamics::Convoy& convoy);

// The highest frequency (Hz) a crossing must resolve: the greatest of
// kSweepLowestHighFrequency, 1.5 f1 and f3 of modal_frequencies.
[[nodiscard]] std::expected<double, AnalysisError> sweep_highest_frequency(
    const welv_model::ValidatedModel& model);

// The peak |u[j]| of the privileged free DOF j for every speed, the train crossing the path from
// rest, its reference starting at r0 (sweep_default_r0 when none is given); each crossing takes
// nsteps_per_crossing steps, or, none given, the steps of kSweepStepsPerPeriod per period of
// sweep_highest_frequency (a crossing that would take more than kMaxTimeSteps is refused).
// K and M are assembled sparse once and factored with one symbolic analysis; M is factored once,
// K_eff once per speed; no history is kept, only the peak.
[[nodiscard]] std::expected<std::vector<std::pair<double, double>>, AnalysisError>
hslm_resonance_sweep_dynamic(const welv_model::ValidatedModel& model,
                             std::span<const dynamics::PathStation> path,
                             const dynamics::Convoy& convoy, std::uint64_t comp, double a_r,
                             double b_r, std::optional<double> r0, std::uint64_t j,
                             std::span<const double> speeds, dynamics::NewmarkParameters scheme,
                             std::optional<std::uint64_t> nsteps_per_crossing);

}  // namespace welv_analysis::traffic
