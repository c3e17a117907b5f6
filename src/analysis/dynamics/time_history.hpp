// Linear time integration of M a + C v + K u = F(t) on the free DOFs by the step schemes
// (step_scheme.hpp) on dense K and M, the force histories of a ground acceleration and of a
// harmonic load that drive it, and the end forces of one bar along a computed displacement
// history. The moving convoy's history is in moving_loads.hpp, the HSLM resonance sweep, which
// runs the same schemes on the sparse K and M, in hslm_sweep.hpp.
//
// Free-DOF vectors follow the DofMap numbering (step_scheme.hpp). Row n of a force history is
// the load at t = n dt. Every history is checked against the memory available before it is
// allocated (the dense guard's text), so a step count too large to hold is refused instead of
// killing the process.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/dynamics/step_scheme.hpp"
#include "assembly/structure.hpp"
#include "model/model.hpp"

namespace welv_model {
struct ValidatedModel;
}  // namespace welv_model

// Each entry point below takes the validated model; what it judges before the model is public
// (check_*_arguments), for a caller that holds an unvalidated model.
namespace welv_analysis::dynamics {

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

// What each force history judges before the model (see check_time_integration_arguments).
// `dir` and `comp` are DOFs in 0..5 that the model's kind carries (check_active_dof).
[[nodiscard]] std::expected<void, AnalysisError> check_seismic_force_arguments(
    const welv_model::Model& model, std::uint64_t dir);
[[nodiscard]] std::expected<void, AnalysisError> check_harmonic_force_arguments(
    const welv_model::Model& model, std::uint64_t comp);
// One row per sample of `accel` (harmonic: nsteps + 1 rows); each history is refused
// before a row is made when its rows, with `copy` of them, would take more memory than the system
// could give.
[[nodiscard]] std::expected<ForceHistory, AnalysisError> seismic_force_history(
    const welv_model::ValidatedModel& model, std::uint64_t dir, std::span<const double> accel,
    const HistoryCopy& copy = {});
[[nodiscard]] std::expected<ForceHistory, AnalysisError> harmonic_force_history(
    const welv_model::ValidatedModel& model, welv_model::Id node, std::uint64_t comp,
    std::uint64_t nsteps, double amplitude, double omega, double dt,
    const HistoryCopy& copy = {});
// 12 local end forces per displacement station: K_local T u12, nothing else added.
[[nodiscard]] std::expected<std::vector<std::array<double, 12>>, AnalysisError>
bar_force_history(const welv_model::ValidatedModel& model, const TimeHistory& history,
                  welv_model::Id bar);

}  // namespace welv_analysis::dynamics
