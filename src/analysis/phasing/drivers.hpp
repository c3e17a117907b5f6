// The entries that build, chain, fork and resume timeline runs.
#pragma once

#include <array>
#include <utility>
#include <expected>
#include <span>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/phasing/run.hpp"
#include "analysis/phasing/snapshot.hpp"

// Each entry point below takes a validated model and judges its arguments first; its check is
// public (check_..._arguments), so that a caller holding an unvalidated model runs it before
// validation and reports these refusals before the model's defect.
namespace welv_analysis::phasing {

// The stages run as one timeline with the one-shot kernel. Refuses an empty stage list, then
// more than kMaxPhasingEntries stages, then what check_phasage_arguments refuses.
[[nodiscard]] std::expected<void, AnalysisError> check_chain_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    std::span<const std::vector<PhaseEvent>> stages, double t0);
[[nodiscard]] std::expected<PhasageResult, AnalysisError> chain_phasage(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete,
    std::span<const std::vector<PhaseEvent>> stages, double t0);

// Forks `prefix` (read only) once per branch on the worker pool. Every branch runs to its end;
// the error of the lowest failing branch is returned, else the results in branch order. A
// running branch holds its own factored working structure; a finished one, its result alone.
[[nodiscard]] std::expected<std::vector<PhasageResult>, AnalysisError> run_variants(
    const PhasageRun& prefix, std::span<const std::vector<PhaseEvent>> branches);

// The prefix run once, then `run_variants` (the prefix's factored structure released first).
// An empty branch list is refused before the prefix runs, so that a caller bug is reported as
// such whatever the prefix does; then more than kMaxPhasingEntries branches, then what
// check_phasage_arguments refuses.
[[nodiscard]] std::expected<void, AnalysisError> check_variants_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    std::span<const std::vector<PhaseEvent>> branches, double t0);
[[nodiscard]] std::expected<std::vector<PhasageResult>, AnalysisError> solve_phasage_variants(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, std::span<const PhaseEvent> prefix,
    std::span<const std::vector<PhaseEvent>> branches, double t0);

// A run rebuilt from an image for a model without cable elements: checks the structural and
// the law fingerprints, then the cables, then the law's material (check_concrete_material),
// then rebuilds the state on a context started at the
// image's clock start. The run remembers the image's label and date. The checks before the
// rebuild are check_resume_arguments.
[[nodiscard]] std::expected<void, AnalysisError> check_resume_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    const PhasingSnapshot& snapshot);
[[nodiscard]] std::expected<PhasageRun, AnalysisError> resume(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, const PhasingSnapshot& snapshot);

// A run rebuilt from an image for a model with cable elements: refuses a cable-free model
// (NoCableElements), then the fingerprint checks and the rebuild of `resume`; the image's
// active cables come back with their lengths. The checks before the rebuild are
// check_resume_with_cables_arguments.
[[nodiscard]] std::expected<void, AnalysisError> check_resume_with_cables_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    const PhasingSnapshot& snapshot);
[[nodiscard]] std::expected<PhasageRun, AnalysisError> resume_with_cables(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, const PhasingSnapshot& snapshot);

// The final state of one active cable.
struct CablePhaseState {
  Id cable = 0;
  double l0 = 0.0;  // from the run's cable ledger
  double h = 0.0;   // horizontal tension
  double t1 = 0.0;  // end tension at anchor 1
  double t2 = 0.0;  // end tension at anchor 2
  std::array<double, 3> force1{};  // force on anchor 1, global axes
  std::array<double, 3> force2{};  // force on anchor 2, global axes
};

// The active cables of the run, ascending by id, each solved at its ledger length between its
// anchors' accumulated positions. A catenary failure names the cable (CoupledCableElement).
[[nodiscard]] std::expected<std::vector<CablePhaseState>, AnalysisError> cable_states(
    const PhasageRun& run);

// The cable-aware timeline: refuses a cable-free model (NoCableElements), then a fresh run with
// the one-shot kernel, every event in order, and the final cable states with the result. The
// checks before the model: no cable element, then the clock start and the law's material
// (check_cable_run_arguments).
[[nodiscard]] std::expected<void, AnalysisError> check_phasage_cables_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    double t0);
[[nodiscard]] std::expected<std::pair<PhasageResult, std::vector<CablePhaseState>>, AnalysisError>
solve_phasage_cables(const welv_model::ValidatedModel& model,
                     const welv_model::creep::TimeDependentConcrete& concrete,
                     std::span<const PhaseEvent> events, double t0);

}  // namespace welv_analysis::phasing
