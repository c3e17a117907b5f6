/*
 * Drives a timeline of phase events over one mutable run. The arguments are checked first, then a
 * context and a state are built, and each event is sent by its type to a handler, provided the
 * current regime lets that kind run. An increment is solved from the accumulated state without
 * changing it, then recorded into the total and one ledger, and may then be redistributed onto the
 * live tendons. Turning the run into a result moves its contents out, so that comes last.
 */
#include "analysis/phasing/run.hpp"

#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "analysis/base/analysis_error.hpp"
#include "analysis/base/reject_kinds.hpp"
#include "analysis/phasing/prestress.hpp"
#include "common/accuracy_notes.hpp"
#include "common/interrupt.hpp"
#include "model/creep.hpp"
#include "model/loads.hpp"
#include "model/material.hpp"
#include "model/validated.hpp"

namespace welv_analysis::phasing {

namespace {

// What a kind does under a non-linear regime; under the linear regime every kind runs.
enum class UnderNonlinear : std::uint8_t {
  Runs,
  Refused,
  // Runs under the second-order regime with the Kelvin-chain kernel only.
  SecondOrderKelvin,
};

// One row per event kind: its handler and what it does under a non-linear regime. The dispatch
// finds the row of a kind by its type, so that a kind without a row, or a row whose kind has no
// handler overload, does not compile.
template <class Event>
struct EventRow {
  std::expected<void, AnalysisError> (*handler)(PhasageRun&, const Event&);
  UnderNonlinear under_nonlinear;
};

using enum UnderNonlinear;
using P = PhaseEvent;

// The name handle is an overload set: the pointer type in each row picks the overload for that
// row's event. Rows are found by type, so their order carries no meaning.
constexpr std::tuple kEventRows{
    EventRow<P::Activate>{handle, Runs},
    EventRow<P::Deactivate>{handle, Refused},
    EventRow<P::Charg>{handle, Runs},
    EventRow<P::Prestress>{handle, Refused},
    EventRow<P::PrestressLosses>{handle, Refused},
    EventRow<P::Grout>{handle, Refused},
    EventRow<P::Date>{handle, SecondOrderKelvin},
    EventRow<P::Etat>{handle, Runs},
    EventRow<P::Sauver>{handle, Runs},
    EventRow<P::Jack>{handle, Refused},
    EventRow<P::JackToZero>{handle, Refused},
    EventRow<P::ReplaceSupport>{handle, Refused},
    EventRow<P::PlaceHinge>{handle, Refused},
    EventRow<P::CloseHinge>{handle, Refused},
    EventRow<P::ReplaceHinge>{handle, Refused},
    EventRow<P::ActivatePlaced>{handle, Runs},
    EventRow<P::ModifySection>{handle, Runs},
    EventRow<P::ActivateCables>{handle, Refused},
    EventRow<P::TensionCables>{handle, Refused},
    EventRow<P::CableThermal>{handle, Refused},
    EventRow<P::SetRegime>{handle, Runs},
};
// The lookup by type already needs exactly one row for each kind that is dispatched; equal sizes
// also rule out a leftover row for a type that is no longer an event kind.
static_assert(std::tuple_size_v<decltype(kEventRows)> == std::variant_size_v<PhaseEvent::Kind>,
              "one row per event kind");

template <class Event>
constexpr const EventRow<Event>& row_of() {
  // std::get by type compiles only when the type occurs once in the tuple. The reference stays
  // valid because the table has static storage.
  return std::get<EventRow<Event>>(kEventRows);
}

// Whether the row's kind runs under `regime` with `kernel`.
bool passes_gate(UnderNonlinear rule, AnalysisRegime regime, const CreepKernel& kernel) {
  // The linear regime passes before the rule is read, so even a Refused kind runs there.
  if (regime == AnalysisRegime::Linear) return true;
  switch (rule) {
    case Runs:
      return true;
    case Refused:
      return false;
    case SecondOrderKelvin:
      // Both conditions must hold: a Date under the second-order regime passes with a Kelvin
      // kernel, but is refused with another kernel or under another non-linear regime.
      return regime == AnalysisRegime::SecondOrder &&
             std::holds_alternative<CreepKernel::Kelvin>(kernel.kind);
  }
  // Reached only by a value outside the enumerators, which is refused.
  return false;
}

}  // namespace

std::expected<void, AnalysisError> check_concrete_material(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete) {
  // A law that names no material has nothing to look up and passes, even on a model without
  // materials.
  if (!concrete.material) return {};
  const welv_model::Id wanted = *concrete.material;
  for (const welv_model::Material& m : model.materials) {
    if (m.id == wanted) return {};
  }
  // The model's ids in model order; a long list is cut after its first ones, its length said.
  constexpr std::size_t kListed = 10;
  std::string ids;
  for (std::size_t i = 0; i < model.materials.size() && i < kListed; ++i) {
    ids += fmt::format("{}{}", i == 0 ? "" : ", ", model.materials[i].id);
  }
  // With 12 materials the text lists ten ids and then ", ... 12 in all"; with exactly ten it lists
  // them all and adds no tail.
  if (model.materials.size() > kListed) {
    ids += fmt::format(", ... {} in all", model.materials.size());
  }
  // Fixed text: users and tests match it exactly; change it only with its tests.
  return std::unexpected(AnalysisError{AnalysisError::BadInput{fmt::format(
      "concrete law names material {}, which the model does not have ({}): no bar would "
      "creep or shrink",
      wanted, model.materials.empty() ? std::string("it has no material") : "materials: " + ids)}});
}

// Accepts cable elements, unlike check_phasage_arguments, which refuses them and then calls this.
// The start date is judged before the material, so when both are wrong the date is reported.
std::expected<void, AnalysisError> check_cable_run_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    double t0) {
  // A NaN or infinite clock would pass every later date check and poison every cast date.
  if (!std::isfinite(t0)) {
    return std::unexpected(AnalysisError{AnalysisError::StartDateNotFinite{t0}});
  }
  return check_concrete_material(model, concrete);
}

std::expected<void, AnalysisError> check_phasage_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    double t0) {
  // Comes before the other checks: a model with cables and a NaN t0 gets the cable refusal.
  if (!model.cable_elements.empty()) {
    return std::unexpected(AnalysisError{AnalysisError::CableRegimeReject{
        "the phasage timeline driver",
        "run the cable-aware driver solve_phasage_cables"}});
  }
  return check_cable_run_arguments(model, concrete, t0);
}

namespace {

// A fresh run on a model whose arguments have passed their checks.
PhasageRun new_run(const welv_model::ValidatedModel& model,
                   const welv_model::creep::TimeDependentConcrete& concrete, CreepKernel kernel,
                   double t0) {
  PhasingCtx ctx = PhasingCtx::make(model, concrete, t0);
  // The kernel must be in place before the state is made from the context, and the context is
  // moved into the run only after that.
  ctx.kernel = std::move(kernel);
  PhasingState state = PhasingState::make(ctx);
  return PhasageRun{std::move(ctx), std::move(state), {}, std::nullopt};
}

}  // namespace

std::expected<PhasageRun, AnalysisError> PhasageRun::new_with_kernel(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, CreepKernel kernel, double t0) {
  if (auto ok = check_phasage_arguments(model.model, concrete, t0); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return new_run(model, concrete, std::move(kernel), t0);
}

// Differs from new_with_kernel only in its check, which lets cable elements through.
std::expected<PhasageRun, AnalysisError> PhasageRun::new_with_cables(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, CreepKernel kernel, double t0) {
  if (auto ok = check_cable_run_arguments(model.model, concrete, t0); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return new_run(model, concrete, std::move(kernel), t0);
}

std::expected<void, AnalysisError> PhasageRun::apply(const PhaseEvent& event) {
  return std::visit(
      [&]<class Event>(const Event& e) -> std::expected<void, AnalysisError> {
        const EventRow<Event>& row = row_of<Event>();
        // The regime is read afresh for each event, so a change of state.regime governs the events
        // after it. A refusal returns before the handler is called and leaves the state untouched.
        if (!passes_gate(row.under_nonlinear, state.regime, ctx.kernel)) {
          return std::unexpected(AnalysisError{AnalysisError::RegimeGuard{RegimeRejectKind{
              RegimeRejectKind::EventUnderRegime{std::string(event_name(event)),
                                                 std::string(regime_text(state.regime))}}}});
        }
        return row.handler(*this, e);
      },
      event.kind);
}

// Stops at the first failure; the events applied before it stay in the state.
std::expected<void, AnalysisError> PhasageRun::run(std::span<const PhaseEvent> events) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Between events the state is whole: a stop there leaves nothing half applied.
    if (welv_common::interrupt_requested()) {
      // An interruption falls between events, so it carries no event place.
      return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
    }
    // A note of poor accuracy made meanwhile says where it was earned, as a failure does.
    const welv_common::NotePlace place(fmt::format("timeline event {} of {} ({})", i + 1,
                                                   events.size(), event_word(events[i])));
    // The note counts from one and the error's place from zero: for the third of five events the
    // note says "3 of 5" while EventPlace holds index 2.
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
  // The linear solve needs only the accumulated displacements; the non-linear one takes the whole
  // accumulated state and the regime.
  return state.regime == AnalysisRegime::Linear
             ? ctx.solve_increment(view, state.acc.u_full.values(), loads)
             : ctx.solve_increment_gnl(view, state.acc, state.regime, loads);
}

// Adds the increment to the total and to exactly one ledger. Without a stamp the increment leaves
// no trace in regime_stamps.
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

// Returns the increment of the loads alone: what redistribution adds goes into the total and
// S(Po), whichever ledger was asked for, and is not in the returned value.
std::expected<CaseResult, AnalysisError> PhasageRun::increment(
    std::span<const welv_model::Load> loads, Ledger ledger, std::optional<std::string> stamp,
    bool redistribute) {
  auto inc = solve(loads);
  if (!inc) return std::unexpected(inc.error());
  // Recorded before the redistribution, which solves from the displacements that already include
  // this increment. If the redistribution then fails, the recorded part stays.
  record(*inc, ledger, std::move(stamp));
  if (redistribute) {
    const ActiveStructure view = state.active_structure();
    // Takes every live tendon, whereas tension() passes only those live before its event.
    auto ok = apply_elastic_redistribution(ctx, view, state.acc, state.ledgers.s_po,
                                           state.live_tendons, inc->bar_forces.all(),
                                           state.regime, state.regime_stamps);
    if (!ok) return std::unexpected(ok.error());
  }
  return inc;
}

// Callable only on an rvalue, since it empties the run's state.
PhasageResult PhasageRun::into_result() && {
  PhasageResult out;
  out.etats = std::move(state.etats);
  out.final_state = std::move(state.acc);
  out.snapshots = std::move(snapshots);
  out.ledgers = std::move(state.ledgers);
  out.placements.reserve(state.placements.size());
  // Keeps the container's order and drops the node key; only the records go out.
  for (auto& [node, record] : state.placements) out.placements.push_back(std::move(record));
  out.section_stages = std::move(state.section_stages);
  out.regime_stamps = std::move(state.regime_stamps);
  out.resumed_from = std::move(resumed_from);
  return out;
}

// A failure returns the error alone and drops the partly advanced state; a caller that needs that
// state must drive a PhasageRun itself.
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
