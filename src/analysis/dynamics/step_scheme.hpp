// The step schemes of a linear time integration of M a + C v + K u = F(t) on the free DOFs: the
// Newmark family and HHT-alpha in acceleration form, with Rayleigh damping C = a_R M + b_R K.
// Here are the scheme's constants and what every run and force history of the room shares: the
// refusals of a step (dt, the Rayleigh pair, the effective matrix), the memory guard of the dense
// matrices and of the rows a history holds, and the model with its DOF numbering. The march of
// the scheme and its stability check, templates over what holds K and M (dense in
// time_history.cpp, sparse in hslm_sweep.cpp), are in step_march.hpp.
//
// Free-DOF vectors follow the DofMap numbering: six DOFs per node (dx, dy, dz, rx, ry, rz), nodes
// in model order, blocked DOFs and the DOFs the structure option locks skipped. Row n of a force
// history is the load at t = n dt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "analysis/base/analysis_error_fwd.hpp"
#include "assembly/assembly_error_fwd.hpp"
#include "assembly/dof_map.hpp"

namespace welv_model {
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::dynamics {

using ForceHistory = std::vector<std::vector<double>>;

// The most time steps a force history is built for (harmonic and moving-convoy `nsteps`, the
// steps of one crossing of the HSLM sweep) and a run integrates.
inline constexpr std::uint64_t kMaxTimeSteps = 10'000'000;

struct NewmarkParameters {
  double gamma = 0.5;
  double beta = 0.25;
  double alpha = 0.0;  // HHT alpha; 0 for plain Newmark
};

// The memory a caller's own copy of a history takes beside the engine's rows, both held while the
// copy is made (the binding's lists of floats): bytes per value and per row.
struct HistoryCopy {
  std::uint64_t per_value = 0;
  std::uint64_t per_row = 0;
};

// What the room's runs and histories share; no caller outside the room should use it.
namespace detail {

[[nodiscard]] AnalysisError assembly(welv_assembly::AssemblyError e);
[[nodiscard]] AnalysisError interrupted();

// Sums and products that stop at the largest value instead of wrapping: memory estimates.
[[nodiscard]] std::uint64_t sat_add(std::uint64_t a, std::uint64_t b);
[[nodiscard]] std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b);

// Refuses `matrices` dense n x n matrices plus `values` more doubles when they do not fit; the
// extra values are counted as whole n x n matrices, rounded up. Without dense matrices (a force
// history alone) the order is not the dense solvers' to judge: only the memory counts.
[[nodiscard]] std::expected<void, AnalysisError> guard(std::uint64_t matrices,
                                                       std::uint64_t values, std::uint64_t n);

// Refuses a history of `rows` rows of `n` values that, with the caller's copy of it, would take
// more memory than the system could give. A row costs its values, its vector and the allocator's
// header of its storage.
[[nodiscard]] std::expected<void, AnalysisError> check_history_memory(std::string_view function,
                                                                      std::uint64_t rows,
                                                                      std::uint64_t n,
                                                                      const HistoryCopy& copy);

// A step count within kMaxTimeSteps; checked after the memory guard, which refuses first a
// history that could not be held at all.
[[nodiscard]] std::expected<void, AnalysisError> check_steps(const char* function,
                                                             std::uint64_t nsteps);

// A time step that is not a positive number has no run: dt = 0 would return the initial state
// at every station, a negative or NaN one a history of no time.
[[nodiscard]] std::expected<void, AnalysisError> check_step(double dt);

// C = alpha M + beta K is a damping only with both coefficients finite and not negative.
[[nodiscard]] std::expected<void, AnalysisError> check_rayleigh(
    std::pair<double, double> rayleigh);

// The effective matrix of a step, M + (1 + a) gamma dt C + (1 + a) beta dt^2 K, must be finite
// to be factored; k_max and m_max are the largest magnitudes among the entries of K and M.
[[nodiscard]] std::expected<void, AnalysisError> check_effective_matrix(
    double k_max, double m_max, double dt, std::pair<double, double> rayleigh,
    NewmarkParameters scheme);

// The highest eigenvalue of the dense pencil (K, M), by the dense eigenvalue solve; nothing when
// it cannot be had.
[[nodiscard]] std::expected<std::optional<double>, AnalysisError> largest_eigenvalue(
    const Eigen::MatrixXd& k, const Eigen::MatrixXd& m);

struct Validated {
  const welv_model::ValidatedModel& vm;
  welv_assembly::DofMap dofs;
};

// The validated model with its DOF numbering.
[[nodiscard]] std::expected<Validated, AnalysisError> numbered(
    const welv_model::ValidatedModel& vm);

}  // namespace detail

}  // namespace welv_analysis::dynamics
