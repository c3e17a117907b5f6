#include "analysis/phasing/run.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/reject_kinds.hpp"
#include "analysis/phasing/prestress.hpp"
#include "common/interrupt.hpp"
#include "model/validated.hpp"

namespace welv_analysis::phasing {

namespace {

AnalysisError unsupported(std::string what) {
  return AnalysisError{AnalysisError::Assembly{
      welv_assembly::AssemblyError{welv_assembly::AssemblyError::Unsupported{std::move(what)}}}};
}

// Kinds whose handlers this build does not have refuse loudly instead of doing nothing.
AnalysisError not_available(const PhaseEvent& event) {
  return unsupported(
      fmt::format("phasage event {} is not available in this build", event_name(event)));
}

// Which kinds pass under a non-linear regime.
bool passes_gate(const PhaseEvent& event, AnalysisRegime regime, const CreepKernel& kernel) {
  if (regime == AnalysisRegime::Linear) return true;
  return std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, PhaseEvent::Date>) {
          return regime == AnalysisRegime::SecondOrder &&
                 std::holds_alternative<CreepKernel::Kelvin>(kernel.kind);
        } else {
          return std::is_same_v<T, PhaseEvent::Activate> || std::is_same_v<T, PhaseEvent::Charg> ||
                 std::is_same_v<T, PhaseEvent::Etat> || std::is_same_v<T, PhaseEvent::Sauver> ||
                 std::is_same_v<T, PhaseEvent::ActivatePlaced> ||
                 std::is_same_v<T, PhaseEvent::ModifySection> ||
                 std::is_same_v<T, PhaseEvent::SetRegime>;
        }
      },
      event.kind);
}

}  // namespace

std::expected<void, AnalysisError> check_cable_run_arguments(double t0) {
  // A NaN or infinite clock would pass every later date check and poison every cast date.
  if (!std::isfinite(t0)) {
    return std::unexpected(AnalysisError{AnalysisError::StartDateNotFinite{t0}});
  }
  return {};
}

std::expected<void, AnalysisError> check_phasage_arguments(const welv_model::Model& model,
                                                           double t0) {
  if (!model.cable_elements.empty()) {
    return std::unexpected(AnalysisError{AnalysisError::CableRegimeReject{
        "the phasage timeline driver (phasing v1)",
        "E6 (landed): run the cable-aware driver — PhasageRun::new_with_cables / "
        "solve_phasage_cables"}});
  }
  return check_cable_run_arguments(t0);
}

namespace {

// A fresh run on a model whose arguments have passed their checks.
std::expected<PhasageRun, AnalysisError> new_run(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, CreepKernel kernel, double t0) {
  auto ctx = PhasingCtx::make(model, concrete, t0);
  if (!ctx) return std::unexpected(ctx.error());
  ctx->kernel = std::move(kernel);
  PhasingState state = PhasingState::make(*ctx);
  return PhasageRun{std::move(*ctx), std::move(state), {}, std::nullopt};
}

}  // namespace

std::expected<PhasageRun, AnalysisError> PhasageRun::new_with_kernel(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, CreepKernel kernel, double t0) {
  if (auto ok = check_phasage_arguments(model.model, t0); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return new_run(model, concrete, std::move(kernel), t0);
}

std::expected<PhasageRun, AnalysisError> PhasageRun::new_with_cables(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, CreepKernel kernel, double t0) {
  if (auto ok = check_cable_run_arguments(t0); !ok) return std::unexpected(std::move(ok.error()));
  return new_run(model, concrete, std::move(kernel), t0);
}

std::expected<void, AnalysisError> PhasageRun::apply(const PhaseEvent& event) {
  if (!passes_gate(event, state.regime, ctx.kernel)) {
    return std::unexpected(AnalysisError{AnalysisError::RegimeGuard{RegimeRejectKind{
        RegimeRejectKind::EventUnderRegime{std::string(event_name(event)),
                                           std::string(regime_text(state.regime))}}}});
  }
  return std::visit(
      [&](const auto& e) -> std::expected<void, AnalysisError> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, PhaseEvent::Activate>) {
          return handle_activate(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::Deactivate>) {
          return handle_deactivate(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::Charg>) {
          return handle_charg(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::Etat>) {
          return handle_etat(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::Prestress>) {
          return handle_prestress(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::PrestressLosses>) {
          return handle_prestress_losses(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::Grout>) {
          return handle_grout(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::Date>) {
          return handle_date(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::SetRegime>) {
          return handle_set_regime(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::Sauver>) {
          return handle_sauver(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::Jack>) {
          return handle_jack(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::JackToZero>) {
          return handle_jack_to_zero(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::ReplaceSupport>) {
          return handle_replace_support(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::PlaceHinge>) {
          return handle_place_hinge(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::CloseHinge>) {
          return handle_close_hinge(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::ReplaceHinge>) {
          return handle_replace_hinge(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::ActivatePlaced>) {
          return handle_activate_placed(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::ModifySection>) {
          return handle_modify_section(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::ActivateCables>) {
          return handle_activate_cables(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::TensionCables>) {
          return handle_tension_cables(*this, e);
        } else if constexpr (std::is_same_v<T, PhaseEvent::CableThermal>) {
          return handle_cable_thermal(*this, e);
        } else {
          return std::unexpected(not_available(event));
        }
      },
      event.kind);
}

std::expected<void, AnalysisError> PhasageRun::run(std::span<const PhaseEvent> events) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Between events the state is whole: a stop there leaves nothing half applied.
    if (welv_common::interrupt_requested()) {
      return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
    }
    if (auto ok = apply(events[i]); !ok) {
      // A long timeline's failure is found by its place in it.
      ok.error().event =
          AnalysisError::EventPlace{i, events.size(), std::string(event_word(events[i]))};
      return ok;
    }
  }
  return {};
}

std::expected<CaseResult, AnalysisError> PhasageRun::solve(
    std::span<const welv_model::Load> loads) const {
  const ActiveStructure view = state.active_structure();
  return state.regime == AnalysisRegime::Linear
             ? ctx.solve_increment(view, state.acc.u_full.values(), loads)
             : ctx.solve_increment_gnl(view, state.acc, state.regime, loads);
}

void PhasageRun::record(const CaseResult& inc, Ledger ledger, std::optional<std::string> stamp) {
  accumulate(state.acc, inc);
  switch (ledger) {
    case Ledger::G:
      accumulate(state.ledgers.s_g, inc);
      break;
    case Ledger::Po:
      accumulate(state.ledgers.s_po, inc);
      break;
    case Ledger::DeltaP:
      accumulate(state.ledgers.s_dp, inc);
      break;
  }
  if (stamp) state.regime_stamps.emplace_back(std::move(*stamp), state.regime);
}

std::expected<CaseResult, AnalysisError> PhasageRun::increment(
    std::span<const welv_model::Load> loads, Ledger ledger, std::optional<std::string> stamp,
    bool redistribute) {
  auto inc = solve(loads);
  if (!inc) return std::unexpected(inc.error());
  record(*inc, ledger, std::move(stamp));
  if (redistribute) {
    const ActiveStructure view = state.active_structure();
    auto ok = apply_elastic_redistribution(ctx, view, state.acc, state.ledgers.s_po,
                                           state.live_tendons, inc->bar_forces.all(),
                                           state.regime, state.regime_stamps);
    if (!ok) return std::unexpected(ok.error());
  }
  return inc;
}

PhasageResult PhasageRun::into_result() && {
  PhasageResult out;
  out.etats = std::move(state.etats);
  out.final_state = std::move(state.acc);
  out.snapshots = std::move(snapshots);
  out.ledgers = std::move(state.ledgers);
  out.placements.reserve(state.placements.size());
  for (auto& [node, record] : state.placements) out.placements.push_back(std::move(record));
  out.section_stages = std::move(state.section_stages);
  out.regime_stamps = std::move(state.regime_stamps);
  out.resumed_from = std::move(resumed_from);
  return out;
}

std::expected<PhasageResult, AnalysisError> solve_phasage_with_kernel(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, CreepKernel kernel,
    std::span<const PhaseEvent> events, double t0) {
  auto run = PhasageRun::new_with_kernel(model, concrete, std::move(kernel), t0);
  if (!run) return std::unexpected(run.error());
  if (auto ok = run->run(events); !ok) return std::unexpected(ok.error());
  return std::move(*run).into_result();
}

}  // namespace welv_analysis::phasing
