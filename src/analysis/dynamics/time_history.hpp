// Linear time integration of M a + C v + K u = F(t) on the free DOFs (Newmark family and HHT-alpha
// in acceleration form, Rayleigh damping C = a_R M + b_R K), the force histories that drive it
// (ground acceleration, harmonic load, moving convoy), the end forces of one bar along a
// computed displacement history, and the HSLM resonance sweep, which runs the same scheme on the
// sparse K and M and keeps only the peak of each crossing.
//
// Free-DOF vectors follow the DofMap numbering: six DOFs per node (dx, dy, dz, rx, ry, rz), nodes
// in model order, blocked DOFs skipped. Row n of a force history is the load at t = n dt.
// Every history is checked against the memory available before it is allocated (the dense
// guard's text), so a step count too large to hold is refused instead of killing the process.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "analysis/base/analysis_error_fwd.hpp"
#include "assembly/structure.hpp"
#include "model/model.hpp"

namespace welv_model {
struct ValidatedModel;
}  // namespace welv_model

// Each entry point below takes the validated model; what it judges before the model is public
// (check_*_arguments), for a caller that holds an unvalidated model.
namespace welv_analysis::dynamics {

using ForceHistory = std::vector<std::vector<double>>;

// The most time steps a force history is built for (harmonic and moving-convoy `nsteps`, the
// steps of one crossing of the HSLM sweep) and a run integrates, and the most speeds one sweep
// runs.
inline constexpr std::uint64_t kMaxTimeSteps = 10'000'000;
inline constexpr std::uint64_t kMaxSweepSpeeds = 100'000;

struct NewmarkParameters {
  double gamma = 0.5;
  double beta = 0.25;
  double alpha = 0.0;  // HHT alpha; 0 for plain Newmark
};

struct TimeHistory {
  std::vector<std::vector<double>> displacements;  // station 0 is the initial state
  std::vector<std::vector<double>> velocities;
  std::vector<std::vector<double>> accelerations;
  std::vector<double> energy;  // (u.K.u + v.M.v) / 2 per station
  double dt = 0.0;
};

// What time_integrate judges before the model: a cable element, then dt (finite and > 0), then
// rayleigh (both finite and >= 0). A caller holding an unvalidated model runs it before
// validation, so that the refusal comes before a defect. Once K and M are assembled, and before
// anything is factored, a run refuses a dt or a rayleigh pair that would make the effective
// matrix of a step overflow.
[[nodiscard]] std::expected<void, AnalysisError> check_time_integration_arguments(
    const welv_model::Model& model, double dt, std::pair<double, double> rayleigh);
[[nodiscard]] std::expected<TimeHistory, AnalysisError> time_integrate(
    const welv_model::ValidatedModel& model, double dt, std::span<const std::vector<double>> force,
    std::span<const double> u0, std::span<const double> v0, std::pair<double, double> rayleigh,
    NewmarkParameters scheme);

// The memory a caller's own copy of a history takes beside the engine's rows, both held while the
// copy is made (the binding's lists of floats): bytes per value and per row.
struct HistoryCopy {
  std::uint64_t per_value = 0;
  std::uint64_t per_row = 0;
};

// What time_integrate judges of its arguments' sizes, for a caller that knows them before it
// holds the values (a list's len()) and so refuses a wrong one before reading it: the memory
// of a run of `rows` force rows (the run's matrices, the force rows read, the three histories
// and `copy` of each of them), their count, and the lengths of u0 and v0. Returns the free-DOF
// count, the length of every force row, which check_force_row judges.
[[nodiscard]] std::expected<std::size_t, AnalysisError> check_history_sizes(
    const welv_model::ValidatedModel& model, std::size_t rows, std::size_t u0, std::size_t v0,
    const HistoryCopy& copy = {});
[[nodiscard]] std::expected<void, AnalysisError> check_force_row(std::size_t row,
                                                                 std::size_t entries,
                                                                 std::size_t n);

// K, M and the factor of M of one model, dense, assembled once and reused by every run on them.
struct DynamicOperators {
  std::size_t n = 0;
  Eigen::MatrixXd k;
  Eigen::MatrixXd m;
  Eigen::MatrixXd m_factor;  // lower Cholesky factor of M, empty until factor_mass
  // A proven upper bound of the highest eigenvalue w_max^2 of K phi = w^2 M phi: M - K / bound
  // was factored as positive definite by a run whose scheme has a stability limit. It depends on
  // K and M alone, so a later run on the same operators whose step it covers needs no
  // factorisation; the smallest bound proven is kept. (The HSLM sweep keeps its own, on its
  // sparse K and M, from one speed to the next.)
  std::optional<double> lambda_bound;
};

// Cable reject, numbering, the memory guard for a run of `rows` force rows, K and M.
[[nodiscard]] std::expected<DynamicOperators, AnalysisError> dynamic_operators(
    const welv_model::ValidatedModel& model, std::uint64_t rows);
[[nodiscard]] std::expected<void, AnalysisError> factor_mass(DynamicOperators& ops);
// The run itself on prepared operators (M factored); force rows have already been checked.
// Refuses a dt that is not finite and > 0, a rayleigh pair that is not finite and >= 0, a dt or
// a pair that would make the effective matrix overflow, and, for a scheme with a stability
// limit, a dt that some mode of the model would not be stable with; keeps the bound it proves
// in ops.lambda_bound.
[[nodiscard]] std::expected<TimeHistory, AnalysisError> integrate(
    DynamicOperators& ops, double dt, std::span<const std::vector<double>> force,
    std::span<const double> u0, std::span<const double> v0, std::pair<double, double> rayleigh,
    NewmarkParameters scheme);

// Moving-load pattern: axles (offset, load) and uniform blocks (start, length, total).
struct Convoy {
  std::vector<std::pair<double, double>> axles;
  struct Segment {
    double start = 0.0;
    double length = 0.0;
    double total = 0.0;
  };
  std::vector<Segment> segments;
};

struct PathStation {
  welv_model::Id node = 0;
  double s = 0.0;
};

// What each force history judges before the model (see check_time_integration_arguments).
[[nodiscard]] std::expected<void, AnalysisError> check_seismic_force_arguments(std::uint64_t dir);
[[nodiscard]] std::expected<void, AnalysisError> check_harmonic_force_arguments(
    std::uint64_t comp);
[[nodiscard]] std::expected<void, AnalysisError> check_moving_convoy_force_arguments(
    const welv_model::Model& model, std::uint64_t comp);
// One row per sample of `accel` (harmonic, convoy: nsteps + 1 rows); each history is refused
// before a row is made when its rows, with `copy` of them, would take more memory than the system
// could give.
[[nodiscard]] std::expected<ForceHistory, AnalysisError> seismic_force_history(
    const welv_model::ValidatedModel& model, std::uint64_t dir, std::span<const double> accel,
    const HistoryCopy& copy = {});
[[nodiscard]] std::expected<ForceHistory, AnalysisError> harmonic_force_history(
    const welv_model::ValidatedModel& model, welv_model::Id node, std::uint64_t comp,
    std::uint64_t nsteps, double amplitude, double omega, double dt,
    const HistoryCopy& copy = {});
[[nodiscard]] std::expected<ForceHistory, AnalysisError> moving_convoy_force_history(
    const welv_model::ValidatedModel& model, std::span<const PathStation> path,
    const Convoy& convoy, std::uint64_t comp, double speed, double r0, double dt,
    std::uint64_t nsteps, const HistoryCopy& copy = {});
// 12 local end forces per displacement station: K_local T u12, nothing else added.
[[nodiscard]] std::expected<std::vector<std::array<double, 12>>, AnalysisError>
bar_force_history(const welv_model::ValidatedModel& model, const TimeHistory& history,
                  welv_model::Id bar);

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
// the deck from r0 or, none given, from its default) and the convoy history's
// (check_moving_convoy_force_arguments). A caller holding an unvalidated model runs it before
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
