// A running construction timeline: the context, the state, and the increment protocol that every
// event handler that changes equilibrium goes through.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/phasing/events.hpp"
#include "analysis/phasing/increment.hpp"
#include "analysis/phasing/snapshot.hpp"
#include "analysis/phasing/state.hpp"

namespace welv_analysis::phasing {

struct PhasageResult {
  std::vector<std::pair<std::string, CaseResult>> etats;
  CaseResult final_state;
  std::vector<std::pair<std::string, PhasingSnapshot>> snapshots;  // SAUVER images, in order
  PrestressLedgers ledgers;
  std::vector<PlacementRecord> placements;  // ascending by node
  std::vector<SectionStage> section_stages;
  std::vector<std::pair<std::string, AnalysisRegime>> regime_stamps;
  std::optional<std::tuple<std::string, double, std::uint64_t>> resumed_from;
};

// The ledger an increment goes into.
enum class Ledger : std::uint8_t { G, Po, DeltaP };

struct PhasageRun {
  PhasingCtx ctx;
  PhasingState state;
  std::vector<std::pair<std::string, PhasingSnapshot>> snapshots;
  std::optional<std::tuple<std::string, double, std::uint64_t>> resumed_from;

  // A fresh run. Refuses what check_phasage_arguments refuses, then whatever the context
  // refuses.
  [[nodiscard]] static std::expected<PhasageRun, AnalysisError> new_with_kernel(
      const welv_model::ValidatedModel& model,
      const welv_model::creep::TimeDependentConcrete& concrete, CreepKernel kernel, double t0);

  // A fresh cable-aware run: the same as new_with_kernel, the model's cable elements allowed
  // (they join the structure through the cable events).
  [[nodiscard]] static std::expected<PhasageRun, AnalysisError> new_with_cables(
      const welv_model::ValidatedModel& model,
      const welv_model::creep::TimeDependentConcrete& concrete, CreepKernel kernel, double t0);

  // The regime gate, then the event's handler. After an error the run is not to be used.
  [[nodiscard]] std::expected<void, AnalysisError> apply(const PhaseEvent& event);
  // The events in order; the first error stops the run.
  [[nodiscard]] std::expected<void, AnalysisError> run(std::span<const PhaseEvent> events);

  [[nodiscard]] PhasageResult into_result() &&;

  // The increment protocol: solve `loads` on the active structure, add the increment into `acc`
  // and `ledger`, stamp it `stamp` (when set) with the current regime, and redistribute onto the
  // live loss-tracked tendons when asked. Returns the increment.
  [[nodiscard]] std::expected<CaseResult, AnalysisError> increment(
      std::span<const welv_model::Load> loads, Ledger ledger, std::optional<std::string> stamp,
      bool redistribute);

  // The first half of the protocol: the increment of `loads` on the active structure under the
  // current regime, the state left as it is.
  [[nodiscard]] std::expected<CaseResult, AnalysisError> solve(
      std::span<const welv_model::Load> loads) const;
  // The second half without the redistribution: `inc` added into `acc` and `ledger`, stamped
  // `stamp` (when set) with the current regime.
  void record(const CaseResult& inc, Ledger ledger, std::optional<std::string> stamp);
};

// What a fresh run (new_with_kernel, solve_phasage_with_kernel) judges before the model: a
// model with cable elements, then a clock start that is not finite, then the law's material
// (check_concrete_material). A caller holding an unvalidated model runs it before validation,
// so that these refusals come before the model's defect.
[[nodiscard]] std::expected<void, AnalysisError> check_phasage_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    double t0);
// What a fresh cable-aware run (new_with_cables) judges before the model: the clock start,
// then the law's material.
[[nodiscard]] std::expected<void, AnalysisError> check_cable_run_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    double t0);
// A law that names a material creeps and shrinks only the bars of that material: a material
// the model does not have would leave every bar without creep, so it is refused, naming the id
// and the model's materials. Every driver that takes a law judges it when its run starts.
[[nodiscard]] std::expected<void, AnalysisError> check_concrete_material(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete);

// The plain timeline entry: a fresh run with `kernel`, every event applied in order.
[[nodiscard]] std::expected<PhasageResult, AnalysisError> solve_phasage_with_kernel(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, CreepKernel kernel,
    std::span<const PhaseEvent> events, double t0);

// The event handlers: one overload per kind, which PhasageRun::apply calls once the kind has
// passed the regime gate.
//
// handlers.cpp
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Activate& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Deactivate& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Charg& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Etat& e);

// time_handlers.cpp
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Prestress& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::PrestressLosses& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Grout& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Date& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::SetRegime& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Sauver& e);

// structure_handlers.cpp
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::Jack& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::JackToZero& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::ReplaceSupport& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::PlaceHinge& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::CloseHinge& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::ReplaceHinge& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::ActivatePlaced& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::ModifySection& e);

// cable_handlers.cpp
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::ActivateCables& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::TensionCables& e);
std::expected<void, AnalysisError> handle(PhasageRun& run, const PhaseEvent::CableThermal& e);

}  // namespace welv_analysis::phasing
