// Co-rotational statics: a frame model under one load case of nodal forces, with large
// displacements and rotations and small strains.
//
// The load is applied in equal substeps; each substep is solved by full Newton-Raphson on the
// consistent tangent of the co-rotational elements, and is converged when both the residual and
// the energy of the last correction are small. A step is halved only while an element refuses
// the state it leads to or the residual there is not finite (see newton.cpp for why a lower
// residual is not asked for). The tangent keeps one pattern for the whole run: one symbolic
// analysis, then numeric refactorisations. The loop is the load-stepping Newton of every
// nonlinear system (load_stepping.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "analysis/nonlinear/nonlinear_error.hpp"

namespace welv_model {
struct Model;
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::nonlinear {

// Bounds on the counts of the nonlinear drivers (co-rotational statics, ruin load, arc length,
// cable statics), far beyond what an analysis needs, so that one number cannot make the work
// unbounded. After about 1075 halvings a step is 0: more backtracks or cuts add nothing.
inline constexpr std::uint64_t kMaxIterations = 10'000;
inline constexpr std::uint64_t kMaxSubsteps = 1'000'000;  // also arc-length steps
inline constexpr std::uint64_t kMaxBacktracks = 2'000;    // also arc-length cuts

// No defaults here: every caller states its own.
struct NonlinearOptions {
  std::uint64_t max_iterations = 0;  // Newton iterations per substep, >= 1
  double tol_rel = 0.0;              // residual relative to its reference, finite and > 0
  double tol_abs = 0.0;              // absolute residual floor, finite and >= 0 (0: none)
  double tol_energy_rel = 0.0;       // energy relative to the substep's first, finite and > 0
  double tol_energy_abs = 0.0;       // absolute energy floor, finite and >= 0
  std::uint64_t substeps = 0;        // equal load increments, >= 1
  std::uint64_t max_backtracks = 0;  // line-search trials per iteration, >= 1
  // The name under which the caller lets its user set `substeps` ("substeps"), for a refusal
  // that advises more of them; empty where the caller fixes them, and no refusal advises them.
  std::string_view substeps_argument;
};

struct BarLocalForces {
  std::int64_t bar = 0;
  std::array<double, 12> values{};  // f_local of the converged state, corotated frame
  bool operator==(const BarLocalForces&) const = default;
};

struct BarDeformations {
  std::int64_t bar = 0;
  std::array<double, 7> values{};  // chord elongation, s_i, s_j
  bool operator==(const BarDeformations&) const = default;
};

struct NonlinearResults {
  // 6 per node in node order: dx, dy, dz and the total rotation vector; zero at fixed DOFs.
  std::vector<double> u_full;
  // f_int - F, same layout: the support reactions at fixed DOFs (element end forces less the
  // loads applied there), the negated final residual at free DOFs.
  std::vector<double> reactions;
  std::vector<BarLocalForces> bar_forces_local;  // model bar order
  std::vector<BarDeformations> bar_deformations;  // model bar order
  // The residual at the start of every substep and after every accepted iteration, in order.
  std::vector<double> residual_trace;
  std::vector<std::int64_t> node_ids;  // node order
  std::uint64_t iterations = 0;        // Newton iterations over all substeps

  bool operator==(const NonlinearResults&) const = default;
};

// The first rule `options` breaks, in this order: max_iterations, substeps, max_backtracks,
// tol_rel, tol_abs, tol_energy_rel, tol_energy_abs (BadOptions).
[[nodiscard]] std::expected<void, NonlinearError> check_options(const NonlinearOptions& options);

// The converged state of the model's single load case. Options are checked before the model is
// looked at; the model's refusals are CorotSystem::build's.
[[nodiscard]] std::expected<NonlinearResults, NonlinearError> solve_nonlinear(
    const welv_model::ValidatedModel& model, const NonlinearOptions& options);
// What solve_nonlinear judges before the model is validated: the options, then the refusals
// that read the model records alone (check_system_scope). A caller holding an unvalidated model
// runs it first, so that these come before the model's defect.
[[nodiscard]] std::expected<void, NonlinearError> check_nonlinear_arguments(
    const welv_model::Model& model, const NonlinearOptions& options);

}  // namespace welv_analysis::nonlinear
