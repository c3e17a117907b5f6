// Initial-state form finding: the unstrained lengths of chosen cables and the shortenings of
// chosen bars that bring chosen node translations to absolute target coordinates under the
// model's single (permanent) load case.
//
// Gauss-Newton on r = final coordinate - target: every residual is a cold cable-statics solve;
// the Jacobian J = S·K_T⁻¹·B comes from the coupled tangent of the state (B the derivatives of
// the applied forces with respect to the unknowns, S the selection of the target equations),
// one factorisation per iteration and one solve per unknown. The step is the pseudo-inverse
// solution from the Jacobi SVD; a rank-deficient Jacobian is refused, never regularised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "analysis/cables/cable_static.hpp"
#include "analysis/form_finding/form_finding_error.hpp"
#include "model/model.hpp"

namespace welv_model {
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::form_finding {

// The largest number of targets of the dense Jacobian.
inline constexpr std::size_t kDenseTargetCap = 4096;

struct FormFindingUnknown {
  enum class Kind : std::uint8_t { Cable, Bar };
  Kind kind = Kind::Cable;  // Cable: the l0 of the cable; Bar: the shortening δ of the bar
  std::int64_t id = 0;

  bool operator==(const FormFindingUnknown&) const = default;
};

struct FormFindingTarget {
  std::int64_t node = 0;
  std::uint64_t component = 0;  // 0 x, 1 y, 2 z
  double value = 0.0;           // the absolute final coordinate
};

struct FormFindingOptions {
  std::uint64_t max_iterations = 30;  // Gauss-Newton iterations (UELM: correction passes), >= 1
  double tol_dev_rel = 1e-9;          // relative to the span scale
  double svd_rank_tol = 1e-10;        // smallest accepted σ_min/σ_max
  std::uint64_t max_halvings = 8;     // halvings of one step
  cables::CableStaticOptions inner;
  bool least_squares = false;  // accept more targets than unknowns
};

struct InitialStateSolution {
  std::vector<double> values;           // unknowns, input order
  std::vector<double> deviations;       // r per target
  std::vector<double> deviation_trace;  // max |r| after the first solve and each accepted step
  cables::CableStaticResults state;
  double max_deviation = 0.0;
  double span_scale = 1.0;
  std::uint64_t iterations = 0;  // accepted steps
  double sigma_ratio = 1.0;      // σ_min/σ_max of the last Jacobian; 1 when no step was needed
  std::uint64_t equilibrium_solves = 0;  // cold cable-statics solves made
};

// The search on a copy of `model` that carries an imposed-strain load per bar unknown in its
// single case; the copy is validated afresh.
[[nodiscard]] std::expected<InitialStateSolution, FormFindingError> solve_initial_state(
    const welv_model::ValidatedModel& model, std::span<const FormFindingUnknown> unknowns,
    std::span<const FormFindingTarget> targets, std::span<const double> init,
    const FormFindingOptions& options);
// What solve_initial_state judges before the model is validated: the options and shapes, the
// case count, the unknowns and the targets in the model's lists. A caller holding an
// unvalidated model runs it first, so that these come before the model's defect.
[[nodiscard]] std::expected<void, FormFindingError> check_initial_state_arguments(
    const welv_model::Model& model, std::span<const FormFindingUnknown> unknowns,
    std::span<const FormFindingTarget> targets, std::span<const double> init,
    const FormFindingOptions& options);

// The pseudo-inverse solution of J·step = rhs (J as n columns of m values) and σ_min/σ_max.
// Refused as RankDeficient when that ratio is below `rank_tol`, is not a number, or some σ is
// not finite; SvdNotConverged when the decomposition fails.
[[nodiscard]] std::expected<std::pair<std::vector<double>, double>, FormFindingError> svd_solve(
    const std::vector<std::vector<double>>& jacobian, std::span<const double> rhs,
    double rank_tol);

}  // namespace welv_analysis::form_finding
