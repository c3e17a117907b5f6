// Static driver for supports that lose contact or yield: unilateral (DECOL)
// supports that lift off and come back, and yield caps on blocked support DOFs
// that slip at a bounded reaction and keep the slip as a permanent offset.
//
// Resolved by an active set: every pass blocks or releases each controlled DOF
// according to its state, solves the working model linearly and updates the
// states from its reactions and displacements, until a pass changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/static/static_results.hpp"

namespace welv_model {
struct Model;
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis {

// Limits the reaction of one blocked DOF of a rigid or unilateral support to
// magnitude f_y; beyond it the support slips at the constant reaction +-f_y.
struct SupportYieldCap {
  std::int64_t node = 0;
  std::size_t dof = 0;  // 0..5
  double f_y = 0.0;     // finite, > 0

  bool operator==(const SupportYieldCap&) const = default;
};

struct UpliftResults {
  StaticResults results;
  // Per input yield cap, in input order: the permanent offset of its DOF at the
  // end of the run (0 when it never slipped).
  std::vector<double> cap_offsets;
};

// Without a controlled DOF (no signed unilateral DOF, no cap) or without a load
// case, the linear result of `solve_static` is returned unchanged with one 0
// per cap; otherwise one case per load case in model order, each flagged
// non-superposable. Load cases run in model order and an offset reached in one
// case is imposed on the following ones. The pass limit defaults to 2n + 10
// for n controlled DOFs. Unilateral supports and caps at a node whose support
// frame is rotated are refused.
[[nodiscard]] std::expected<UpliftResults, AnalysisError> solve_static_uplift_plastic_capped(
    const welv_model::ValidatedModel& model, std::span<const SupportYieldCap> caps,
    std::optional<std::size_t> max_passes = std::nullopt);
// What the driver judges before the model: the caps, the unilateral supports, a cable element and
// the pass limit. A caller holding an unvalidated model runs it before validation, so that these
// refusals come before a model defect.
[[nodiscard]] std::expected<void, AnalysisError> check_uplift_arguments(
    const welv_model::Model& model, std::span<const SupportYieldCap> caps,
    std::optional<std::size_t> max_passes = std::nullopt);

}  // namespace welv_analysis
