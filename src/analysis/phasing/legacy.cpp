/*
 * Solves two kinds of phased analysis on a validated model without cables: a list of construction
 * stages, and the creep of one held load case over a list of dates. Both check their arguments
 * first, then keep running totals to which each step adds a linear increment, and return one full
 * state per stage or date. Stages rebuild and factor a working model of the active part each time.
 * Creep under the one-shot kernel reuses a single factored pipeline, while the other kernels
 * replay the case as events on a PhasageRun. The automatic variant only generates the dates and
 * then follows the same creep path.
 */
#include "analysis/phasing/legacy.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "analysis/base/model_check.hpp"
#include "analysis/phasing/creep_loads.hpp"
#include "analysis/phasing/increment.hpp"
#include "analysis/phasing/run.hpp"
#include "analysis/phasing/state.hpp"
#include "analysis/phasing/working_model.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "common/accuracy_notes.hpp"
#include "common/interrupt.hpp"
#include "common/number_text.hpp"
#include "common/parallel.hpp"
#include "elements/node_dofs.hpp"
#include "model/bar.hpp"
#include "model/hereditary.hpp"
#include "model/index.hpp"
#include "model/model_error.hpp"
#include "model/node.hpp"
#include "model/support.hpp"

namespace welv_analysis::phasing {

using welv_elements::kDofsPerNode;

namespace {

AnalysisError model_error(welv_model::ModelError e) {
  return AnalysisError{AnalysisError::Model{std::move(e)}};
}

// The bar's length, between its ends (the nodes carried by their rigid offsets).
double chord(const welv_model::Model& model, const welv_model::Index& index,
             const welv_model::Bar& bar) {
  // Both lookups are dereferenced directly, so the index must resolve the two end nodes of the
  // bar; callers pass the index of a validated model.
  const welv_model::BarEnds ends =
      welv_model::bar_ends(bar, model.nodes[*welv_model::lookup(index.nodes, bar.n1)].pos,
                           model.nodes[*welv_model::lookup(index.nodes, bar.n2)].pos);
  const welv_model::Vec3& a = ends.origin;
  const welv_model::Vec3& b = ends.extremity;
  return std::hypot(b.x - a.x, b.y - a.y, b.z - a.z);
}

// Per-bar creep loads of one date are computed in chunks of at least this many bars.
constexpr std::size_t kCreepGrain = 64;

}  // namespace

// The bound is inclusive: 1000000 entries pass and 1000001 are refused. The assertion ties the
// number written in the message to the constant, so changing one without the other does not
// compile.
std::optional<AnalysisError> entries_fault(std::string_view what, std::size_t n) {
  static_assert(kMaxPhasingEntries == 1'000'000, "the text below names the bound");
  if (n <= kMaxPhasingEntries) return std::nullopt;
  return AnalysisError{AnalysisError::BadInput{
      fmt::format("{} must hold at most 1000000 entries (got {})", what, n)}};
}

std::expected<void, AnalysisError> check_staged_construction_arguments(
    const welv_model::Model& model, std::span<const Stage> stages) {
  if (auto e = entries_fault("stages", stages.size())) return std::unexpected(std::move(*e));
  if (!model.cable_elements.empty()) {
    return std::unexpected(AnalysisError{AnalysisError::CableRegimeReject{
        "staged construction",
        "the Stage list stays cable-free by design - use the timeline driver "
        "solve_phasage_cables with ActivateCables"}});
  }
  return {};
}

namespace {

// The stages in order; `at` follows the stage being solved.
std::expected<std::vector<CaseResult>, AnalysisError> staged_steps(
    const welv_model::ValidatedModel& validated, std::span<const Stage> stages, std::size_t& at) {
  const welv_model::Model& model = validated.model;
  const welv_model::Index* index = &validated.index;

  // These totals cover every node and bar of the full model and live across stages, so all
  // returned states share one layout whatever is active.
  const std::size_t n = kDofsPerNode * model.nodes.size();
  std::vector<double> u(n, 0.0);
  std::vector<double> reactions(n, 0.0);
  std::vector<BarForces> bars(model.bars.size());
  for (std::size_t k = 0; k < bars.size(); ++k) {
    bars[k].bar = model.bars[k].id;
    bars[k].length = chord(model, *index, model.bars[k]);
  }
  IdSet active_bars;
  IdSet active_supports;
  std::vector<CaseResult> out;
  out.reserve(stages.size());
  for (at = 0; at < stages.size(); ++at) {
    const Stage& stage = stages[at];
    const welv_common::NotePlace place(fmt::format("stage {} of {}", at + 1, stages.size()));
    if (welv_common::interrupt_requested()) {
      return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
    }
    // Activation comes before deactivation, so an id listed in both ends up inactive for this
    // stage.
    for (const auto id : stage.activate_bars) active_bars.insert(id);
    for (const auto id : stage.deactivate_bars) active_bars.erase(id);
    for (const auto id : stage.activate_supports) active_supports.insert(id);
    // Must run before the working model is built, because it removes the nodes from the active
    // supports, and before the increment is added, because it reads the reactions accumulated so
    // far. A support that has gathered a reaction of 50 yields a nodal force of -50 on the
    // structure that remains.
    ReleasedSupports released =
        release_supports(stage.deactivate_supports, active_supports, index->nodes, reactions);

    welv_model::Model working = active_working_model(model, active_bars, active_supports, {});
    welv_model::LoadCase load_case;
    load_case.id = -1;
    load_case.loads = stage.loads;
    for (auto& load : released.loads) load_case.loads.push_back(std::move(load));

    // With no active bar there is nothing to solve: the stage still records a state, made of the
    // totals carried over, with the reactions of its released supports set to zero.
    if (!working.bars.empty()) {
      auto working_index = working.build_index();
      if (!working_index) return std::unexpected(model_error(working_index.error()));
      // Repeated at each solved stage because a part of the structure can lack restraint even when
      // the complete model has enough.
      if (auto ok = working.check_translational_restraint(); !ok) {
        return std::unexpected(model_error(ok.error()));
      }
      // The loads are checked against the index of the working model, since that is the structure
      // they will act on.
      if (auto ok = working.validate_load_case(*working_index, load_case); !ok) {
        return std::unexpected(model_error(ok.error()));
      }
      // The increment is read below as the first result of solving the working model's own case
      // list, so this case has to be the first one in that list.
      working.load_cases.push_back(std::move(load_case));
      auto validated = validate_model(working);
      if (!validated) return std::unexpected(validated.error());
      auto pipeline = StaticPipeline::build_prevalidated(std::move(*validated));
      if (!pipeline) return std::unexpected(pipeline.error());
      auto solved = pipeline->solve_cases_prepared(working.load_cases);
      if (!solved) return std::unexpected(solved.error());
      const CaseResult& inc = solved->front();
      const auto& du = inc.u_full.values();
      const std::vector<double>& dr = inc.reactions;
      // Nodes can be added by position because the working model keeps the whole node list.
      for (std::size_t i = 0; i < n; ++i) {
        u[i] += du[i];
        reactions[i] += dr[i];
      }
      for (const BarForces& bf : inc.bar_forces.all()) {
        // Bars need a lookup by id because the working model holds only the active ones: if only
        // the third and sixth bars are active, their positions there are not those of the full
        // model.
        const auto p = welv_model::lookup(index->bars, bf.bar);
        if (!p) continue;
        for (std::size_t j = 0; j < 12; ++j) {
          bars[*p].f_local[j] += bf.f_local[j];
          bars[*p].d_local[j] += bf.d_local[j];
        }
      }
    }
    // Cleared only after the increment has been added, so the recorded state holds exactly zero at
    // the six components of each released support. Each k is already a component base index, not a
    // node position.
    for (const std::size_t k : released.released) {
      for (std::size_t d = 0; d < 6; ++d) reactions[k + d] = 0.0;
    }
    // A snapshot by value: later stages go on changing the totals without touching the states
    // already returned.
    CaseResult state;
    state.u_full = welv_common::CowVector<double>(u);
    state.reactions = reactions;
    state.bar_forces = bars;
    state.case_id = -1;
    state.non_superposable = true;
    out.push_back(std::move(state));
  }
  return out;
}

// The stage list, a failure placed at its stage.
std::expected<std::vector<CaseResult>, AnalysisError> staged_on(
    const welv_model::ValidatedModel& validated, std::span<const Stage> stages) {
  std::size_t at = 0;
  auto out = staged_steps(validated, stages, at);
  // The stage counter is shared by reference, so on failure it still points at the stage that was
  // being solved, counted from zero. An interruption is passed on without a place, as it is no
  // fault of that stage.
  if (!out && at < stages.size() &&
      !std::holds_alternative<AnalysisError::Interrupted>(out.error().kind)) {
    out.error().event = AnalysisError::EventPlace{at, stages.size(), "stage"};
  }
  return out;
}

}  // namespace

std::expected<std::vector<CaseResult>, AnalysisError> solve_staged_construction(
    const welv_model::ValidatedModel& model, std::span<const Stage> stages) {
  if (auto ok = check_staged_construction_arguments(model.model, stages); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return staged_on(model, stages);
}

namespace {

// The arguments of a creep phasing a run cannot take, refused by name before the model is
// looked at: a loading age or a date that is not finite would reach the solver as NaN loads.
std::optional<AnalysisError> creep_args_fault(double t0, std::span<const double> dates) {
  // The checks run from the cheapest up: the loading age, then the number of dates, then each
  // date. Testing the count first bounds the scan that follows.
  if (!std::isfinite(t0)) {
    return AnalysisError{AnalysisError::BadInput{
        fmt::format("creep phasing t0 must be finite (got {})", welv_common::Num{t0})}};
  }
  if (auto e = entries_fault("creep phasing dates", dates.size())) return e;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    if (!std::isfinite(dates[i])) {
      return AnalysisError{AnalysisError::BadInput{fmt::format(
          "creep phasing dates[{}] must be finite (got {})", i, welv_common::Num{dates[i]})}};
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, AnalysisError> check_creep_phasing_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    std::span<const double> dates, double t0, const CreepKernel& kernel) {
  if (auto e = creep_args_fault(t0, dates)) return std::unexpected(std::move(*e));
  // A hereditary kernel records each bar's history forward in time: a date that goes back is
  // refused as a timeline refuses it, before any work (the one-shot kernel takes the dates in
  // any order, an earlier date giving the negative increment).
  if (!std::holds_alternative<CreepKernel::OneShot>(kernel.kind)) {
    // The clock starts at the loading age and follows each accepted date. With t0 = 28 and dates
    // 90 then 60, the second is refused against a clock of 90; a repeated date passes. The
    // comparison relies on NaN dates having been refused above, as a NaN would never compare as
    // earlier.
    double clock = t0;
    for (const double t : dates) {
      if (t < clock) return std::unexpected(AnalysisError{AnalysisError::DateBackward{t, clock}});
      clock = t;
    }
  }
  if (!model.cable_elements.empty()) {
    return std::unexpected(AnalysisError{AnalysisError::CableRegimeReject{
        "creep phasing",
        "the creep of active cables is not modelled (the cable-aware timeline driver also "
        "refuses a Date advance while cables are active)"}});
  }
  return check_concrete_material(model, concrete);
}

namespace {

// The held case's elastic state, solved alone on the model's pipeline (the case is in range:
// solve_creep_phasing checked it).
std::expected<CaseResult, AnalysisError> held_case_state(const StaticPipeline& pipeline,
                                                         const welv_model::Model& model,
                                                         std::size_t load_case) {
  // Wraps the one case in a span of length 1, so the other load cases of the model are not solved
  // and the result is the first and only entry.
  auto held = pipeline.solve_cases_prepared(std::span(&model.load_cases[load_case], 1));
  if (!held) return std::unexpected(held.error());
  return std::move(held->front());
}

std::expected<CreepPhasingResult, AnalysisError> creep_on(
    const welv_model::ValidatedModel& validated,
    const welv_model::creep::TimeDependentConcrete& concrete, std::span<const double> dates,
    std::size_t load_case, double t0) {
  const welv_model::Model& model = validated.model;
  const welv_model::Index& index = validated.index;
  // Factored once and used for the elastic state and for every date, which works because the
  // structure stays the same and only the loads change.
  auto pipeline = StaticPipeline::build_prevalidated(validated);
  if (!pipeline) return std::unexpected(pipeline.error());
  auto elastic = held_case_state(*pipeline, model, load_case);
  if (!elastic) return std::unexpected(std::move(elastic.error()));
  CreepPhasingResult out;
  out.elastic = std::move(*elastic);
  // A separate copy, so that the elastic state in the result stays as solved while this one
  // collects the increments.
  CaseResult acc = out.elastic;
  const std::vector<std::array<double, 3>> rig = bar_rigidities(validated);

  // The values at t0 are the baseline, so each date applies only what has been added since the
  // previous one. If the coefficient goes from 0 to 1.2 and then to 1.5, the steps are 1.2 and
  // 0.3.
  double phi_prev = concrete.creep_coefficient(t0, t0);
  double eps_prev = concrete.shrinkage(t0);
  const double ratio = concrete.creep_strain_ratio();

  out.dates.assign(dates.begin(), dates.end());
  out.states.reserve(dates.size());
  for (const double t : dates) {
    if (welv_common::interrupt_requested()) {
      return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
    }
    const welv_common::NotePlace place(fmt::format("the creep step to day {}", welv_common::Num{t}));
    const double phi = concrete.creep_coefficient(t, t0);
    const double eps = concrete.shrinkage(t);
    const double dphi = phi - phi_prev;
    const double deps = eps - eps_prev;
    const std::vector<BarForces>& bf = acc.bar_forces.all();
    // One slot per bar lets the parallel loop write without locking, as each index touches only
    // its own slot. Collecting the slots afterwards keeps the loads in bar order however the work
    // was divided. The accumulated forces are only read during the loop.
    std::vector<std::optional<welv_model::Load>> slots(model.bars.size());
    welv_common::parallel_for_index(
        model.bars.size(),
        [&](std::size_t p) {
          // A law that names a material creeps only the bars of that material.
          if (concrete.material && model.bars[p].material != *concrete.material) return;
          slots[p] = creep_strain_load(bf[p], rig[p], ratio, dphi, deps);
        },
        kCreepGrain);
    welv_model::LoadCase inc_case;
    inc_case.id = -1;
    inc_case.name = "creep+shrinkage increment";
    for (auto& slot : slots) {
      if (slot) inc_case.loads.push_back(std::move(*slot));
    }
    // When no bar produces a load, the solve is skipped, but the state is still recorded, so there
    // is one state per date.
    if (!inc_case.loads.empty()) {
      if (auto ok = model.validate_load_case(index, inc_case); !ok) {
        return std::unexpected(model_error(ok.error()));
      }
      auto inc = pipeline->solve_cases_prepared(std::span(&inc_case, 1));
      if (!inc) return std::unexpected(inc.error());
      // Added before the next date is handled, so the next creep loads are computed from the
      // forces as redistributed so far, not from the elastic ones.
      accumulate(acc, inc->front());
    }
    out.states.push_back(acc);
    // Moved forward even when the step had no loads, so the next difference starts from this date.
    phi_prev = phi;
    eps_prev = eps;
  }
  return out;
}

// Under a hereditary kernel the held case is a timeline: every bar and support activated at t0,
// the case's loads in one increment, then one Date per date. Each state is the case's elastic
// state (with the span loads the case puts inside its bars) plus what the run added since the
// loads, so that the states read as those of the one-shot kernel do.
std::expected<CreepPhasingResult, AnalysisError> hereditary_creep_on(
    const welv_model::ValidatedModel& validated,
    const welv_model::creep::TimeDependentConcrete& concrete, std::span<const double> dates,
    std::size_t load_case, double t0, const CreepKernel& kernel) {
  const welv_model::Model& model = validated.model;
  // The elastic state comes from a pipeline of its own, and the run below factors the same
  // structure again for its loads: one more factorisation per call, small beside the increment
  // of every date, and it keeps the elastic state exactly that of the one-shot kernel.
  auto pipeline = StaticPipeline::build_prevalidated(validated);
  if (!pipeline) return std::unexpected(pipeline.error());
  auto elastic = held_case_state(*pipeline, model, load_case);
  if (!elastic) return std::unexpected(std::move(elastic.error()));
  CreepPhasingResult out;
  out.elastic = std::move(*elastic);

  auto run = PhasageRun::new_with_kernel(validated, concrete, kernel, t0);
  if (!run) return std::unexpected(std::move(run.error()));
  // The order of events matters: the whole structure is activated first, then loaded in one
  // increment, then taken through the dates. Supports are identified by their node.
  PhaseEvent::Activate everything;
  everything.bars.reserve(model.bars.size());
  for (const welv_model::Bar& bar : model.bars) everything.bars.push_back(bar.id);
  everything.supports.reserve(model.supports.size());
  for (const welv_model::Support& support : model.supports) {
    everything.supports.push_back(support.node);
  }
  if (auto ok = run->apply(PhaseEvent{std::move(everything)}); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = run->apply(PhaseEvent{PhaseEvent::Charg{model.load_cases[load_case].loads}});
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Copied by value, because the run goes on changing its accumulated state; this is the reference
  // subtracted at each date.
  const CaseResult loaded = run->state.acc;

  out.dates.assign(dates.begin(), dates.end());
  out.states.reserve(dates.size());
  for (const double t : dates) {
    if (welv_common::interrupt_requested()) {
      return std::unexpected(AnalysisError{AnalysisError::Interrupted{}});
    }
    if (auto ok = run->apply(PhaseEvent{PhaseEvent::Date{t}}); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    // Built afresh for each date as elastic + run - loaded. If a force is 10 in the elastic state,
    // 10 in the run just after loading and 12.5 at this date, the result is 10 + 12.5 - 10 = 12.5.
    // Since the run's total already contains the earlier dates, starting from the previous state
    // would count them twice.
    CaseResult state = out.elastic;
    accumulate(state, run->state.acc);
    accumulate(state, loaded, -1.0);
    out.states.push_back(std::move(state));
  }
  return out;
}

}  // namespace

// Checks the arguments, then the range of the load case, and only then picks the solver by kernel.
// The helpers index the load case directly, so they depend on the range check made here.
std::expected<CreepPhasingResult, AnalysisError> solve_creep_phasing(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, std::span<const double> dates,
    std::size_t load_case, double t0, const CreepKernel& kernel) {
  if (auto ok = check_creep_phasing_arguments(model.model, concrete, dates, t0, kernel); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Before the model is copied and factored for the case's elastic state.
  if (load_case >= model.model.load_cases.size()) {
    return std::unexpected(
        unsupported(fmt::format("phasing: load case {} out of range", load_case)));
  }
  if (std::holds_alternative<CreepKernel::OneShot>(kernel.kind)) {
    return creep_on(model, concrete, dates, load_case, t0);
  }
  return hereditary_creep_on(model, concrete, dates, load_case, t0, kernel);
}

namespace {

// The dates of `scheme`, made before the model is looked at.
std::expected<std::vector<double>, AnalysisError> scheme_dates(DateScheme scheme, double t0,
                                                               double t_end, double d0) {
  // Only the aging scheme uses d0; the construction scheme ignores it.
  auto dates = scheme == DateScheme::Aging ? welv_model::hereditary::aging_dates(t0, t_end, d0)
                                           : welv_model::hereditary::construction_dates(t0, t_end);
  if (!dates) {
    // A span that runs backward is reported with the same error kind as a backward date in a given
    // list, so callers handle both alike. Other failures become an unsupported error carrying the
    // generator's own text.
    if (std::holds_alternative<welv_model::hereditary::HereditaryError::SpanBackward>(
            dates.error().kind)) {
      return std::unexpected(AnalysisError{AnalysisError::DateBackward{t_end, t0}});
    }
    return std::unexpected(unsupported(
        fmt::format("auto date-refinement: {}", welv_model::hereditary::to_string(dates.error()))));
  }
  return std::move(*dates);
}

}  // namespace

// Generates the dates only to check them and then discards them. It takes no load case, so the
// range of that index is left to the solve.
std::expected<void, AnalysisError> check_creep_phasing_auto_arguments(
    const welv_model::Model& model, const welv_model::creep::TimeDependentConcrete& concrete,
    DateScheme scheme, double t0, double t_end, double d0, const CreepKernel& kernel) {
  auto dates = scheme_dates(scheme, t0, t_end, d0);
  if (!dates) return std::unexpected(std::move(dates.error()));
  return check_creep_phasing_arguments(model, concrete, *dates, t0, kernel);
}

// A failure to generate the dates is returned before any check of the model. The generated list
// then goes through the same checks as one supplied by the caller, including the limit on its
// length.
std::expected<CreepPhasingResult, AnalysisError> solve_creep_phasing_auto(
    const welv_model::ValidatedModel& model,
    const welv_model::creep::TimeDependentConcrete& concrete, DateScheme scheme,
    std::size_t load_case, double t0, double t_end, double d0, const CreepKernel& kernel) {
  auto dates = scheme_dates(scheme, t0, t_end, d0);
  if (!dates) return std::unexpected(std::move(dates.error()));
  return solve_creep_phasing(model, concrete, *dates, load_case, t0, kernel);
}

}  // namespace welv_analysis::phasing
