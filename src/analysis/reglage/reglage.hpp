// Cable and load adjustment: the factors of load-case amplitudes and of additive changes of
// cable unstrained lengths that bring chosen response quantities to equality values or into
// ranges while the weighted L1, L2 or Linf norm of the factors is smallest.
//
// A model without cable elements takes the linear path: one static solve of every load case
// gives the base state and every sensitivity by superposition. A model with cable elements
// takes the cable path: each pass linearises the converged cable-and-frame state through the
// coupled tangent, optimises, applies the factors to a working copy and re-solves cable
// statics from rest to measure the targets. Both paths run the same outer loop: it stops when
// the factor drift and the scaled target violation are both within their tolerances, neither
// asked for less than the rounding of what it compares (the violation: the rounding of the
// targets' sums of sensitivity times factor; the drift: how far that rounding in the rows'
// right-hand sides can move the optimum). The linear path writes every pass about zero unknowns,
// so that its second pass repeats its first exactly.
#pragma once

#include <expected>
#include <span>

#include "analysis/reglage/reglage_records.hpp"
#include "model/model.hpp"

namespace welv_model {
struct ValidatedModel;
}  // namespace welv_model

namespace welv_analysis::reglage {

[[nodiscard]] std::expected<ReglageResults, ReglageError> solve_reglage(
    const welv_model::ValidatedModel& model, std::span<const RegUnknownEntry> unknowns,
    std::span<const RegTarget> targets, ObjectiveNorm objective, const ReglageOptions& options);
// What solve_reglage judges before the model is validated: the options, the counts, the
// unknowns on their own (under the l2 norm, which squares them, weights at most 1e150) and the
// unilateral supports. A caller holding an
// unvalidated model runs it first, so that these come before the model's defect.
[[nodiscard]] std::expected<void, ReglageError> check_reglage_arguments(
    const welv_model::Model& model, std::span<const RegUnknownEntry> unknowns,
    std::span<const RegTarget> targets, ObjectiveNorm objective, const ReglageOptions& options);

}  // namespace welv_analysis::reglage
