// Model.solve_phasage and the class Phasage. The run is the engine's; the binding parses the
// creep-kernel keyword, has the Kelvin chain fitted when asked (before any event), and wraps the
// result. Every Phasage method returns a new value built from the stored copies.
#include "py/phasage.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/base/reject_kinds.hpp"
#include "analysis/phasing/drivers.hpp"
#include "analysis/phasing/legacy.hpp"
#include "analysis/static/result_sets.hpp"
#include "io/snapshot_json.hpp"
#include "model/hereditary.hpp"
#include "py/binding.hpp"
#include "py/cable_phase_state.hpp"
#include "py/concrete.hpp"
#include "py/model.hpp"
#include "py/parse.hpp"
#include "py/results.hpp"
#include "py/timeline.hpp"

namespace welv {

namespace ph = welv_analysis::phasing;
using welv_analysis::CaseResult;
using welv_analysis::StaticResults;

// Every run below ends here. The result is taken by value and emptied field by field into the
// `PyPhasage`, so the order of the steps matters: whatever is read from `result` must be read
// before the line that moves it away. A snapshot that cannot be written as text raises, and the
// whole run is then lost to the script.
PyPhasage phasage_to_py(const welv_model::Model& model, ph::PhasageResult result) {
  PyPhasage p;
  std::vector<CaseResult> states;
  // One more than the etats, for the final state.
  states.reserve(result.etats.size() + 1);
  // The states are copied, not moved, because they are needed twice: as cases of `results` and,
  // under their labels, in `p.etats`, from which `envelope` selects.
  for (const auto& [label, state] : result.etats) {
    p.etat_labels.push_back(label);
    states.push_back(state);
  }
  // The final state goes last so that label i keeps naming case i. With two etats, cases 0 and 1
  // are the etats and case 2 is the final state.
  states.push_back(result.final_state);
  p.results = StaticResults::from_snapshots(model, std::move(states));
  // `results_of` and `envelope` build new results long after the run, so the Phasage holds a clone
  // and needs nothing from the script's model object.
  p.model = model.clone();
  p.etats = std::move(result.etats);
  p.ledgers = std::move(result.ledgers);
  p.final_state = std::move(result.final_state);
  p.placements = std::move(result.placements);
  p.section_stages = std::move(result.section_stages);
  p.regime_stamps = std::move(result.regime_stamps);
  // Left empty for a fresh run, which is what `resumed_from()` shows as `None`.
  if (result.resumed_from) {
    p.resumed_from.emplace(std::get<0>(*result.resumed_from), std::get<1>(*result.resumed_from));
  }
  // Snapshots become text now, once, so that `snapshot_json` only has to look one up. The label
  // also goes into the provenance, hence it is moved out only after the text has been made.
  for (auto& [label, image] : result.snapshots) {
    auto text = welv_io::snapshot_to_json(image, welv_io::Provenance{"welv-py 0.1.2", label});
    if (!text) {
      bind::raise_value_error(
          fmt::format("snapshot serialization failed: {}", welv_io::to_string(text.error())));
    }
    // A list of pairs in save order, not a map: two saves under one label both stay, and the
    // lookup in `snapshot_json` finds the earlier one.
    p.snapshots.emplace_back(std::move(label), std::move(*text));
  }
  return p;
}

// The kernel keyword, lower-cased whole (nothing trimmed).
// Fixed texts: users and tests match these exactly; change them only with their tests.
ph::CreepKernel parse_kernel(std::string_view text,
                             const welv_model::creep::TimeDependentConcrete& law) {
  const std::string k = ascii_lower(text);
  if (k == "one_shot" || k == "oneshot") return ph::CreepKernel{ph::CreepKernel::OneShot{}};
  if (k == "volterra") return ph::CreepKernel{ph::CreepKernel::Volterra{}};
  // The one branch that reads `law`. The chain is fitted while the keyword is parsed, so a law
  // that cannot be fitted is refused before the solver is entered.
  if (k == "kelvin_chain" || k == "kelvin") {
    return ph::CreepKernel{
        ph::CreepKernel::Kelvin{bind::unwrap(welv_model::hereditary::fit_kelvin_chain(law),
                                             "kelvin_chain kernel fit failed: ")}};
  }
  bind::raise_value_error(fmt::format(
      "unknown creep kernel '{}' (expected one_shot / volterra / kelvin_chain)", k));
}

namespace {

using namespace welv::bind;

// The snapshot a resume starts from, read from its JSON text; a ValueError names the fault.
ph::PhasingSnapshot snapshot_of_json(std::string_view snapshot_json) {
  auto read = welv_io::snapshot_from_json(snapshot_json);
  if (!read) {
    raise_value_error(fmt::format("snapshot parse failed: {}", welv_io::to_string(read.error())));
  }
  // Only the first half of what was read is kept, the image itself; the local is moved from
  // because nothing else needs it.
  return std::move(read->first);
}

// The refusals come in a fixed order: first the kernel keyword and its fit, then the model, law
// and clock start, and last whatever goes wrong in the events. The other drivers of this file have
// no kernel argument and start at their argument checks.
constexpr auto solve_phasage = method<PyModel>(
    "solve_phasage", Access::Shared,
    "Run a `Timeline` on this model under the time-dependent law of `concrete` (staged\n"
    "activation and deactivation with spring-back, sustained loads, etat snapshots) and return\n"
    "a `Phasage`: one result case per `etat` plus the final state as the last case, and the\n"
    "origin ledgers. `t0` is the global clock start in days (finite). `kernel` selects the\n"
    "creep integrator behind `date` events: \"one_shot\" (the default, the one-shot delta-phi\n"
    "step: the rate-of-creep method, for preliminary figures), \"volterra\" (hereditary\n"
    "superposition over each bar's recorded stress history under the true law, each force\n"
    "increment creeping with its own loading age) or \"kelvin_chain\" (the same hereditary\n"
    "integrator under a Dirichlet-series fit of the law made here on the production grid; the\n"
    "one kernel whose `date` steps combine with a `second_order` regime). Take final figures\n"
    "from a hereditary kernel: it advances each `date` window in sub-windows, so that its answer\n"
    "hardly depends on the dates given, where the one-shot kernel converges, however many the\n"
    "dates, to a quarter to a third more long-term redistribution (see the README's limits).\n"
    "Hereditary runs reject `sauver` events, since the stress histories are not part of the\n"
    "snapshot. A failed event raises `ValueError` with its place: the attributes `event_index`\n"
    "(0-based) and `event_kind` (the timeline method's name) and the note \"at timeline event\n"
    "k of n (kind)\"; the staged drivers below do the same, a chain or a variant counting in the\n"
    "one timeline it stands for.",
    [](const PyModel& m, const Shared<PyConcrete>& concrete, double t0,
       const Shared<PyTimeline>& timeline, std::string_view kernel) -> PyPhasage {
      ph::CreepKernel k = parse_kernel(kernel, concrete->law);
      constexpr const char* failed = "phasage failed: ";
      // Checked ahead of the solve, so that a bad argument is reported before any work is done on
      // the validated model.
      unwrap(ph::check_phasage_arguments(m.model, concrete->law, t0), failed);
      auto result = on_kept(m.validated, m.model, [&](const auto& vm) {
        // The kernel is handed over here, with the fitted chain if there is one; nothing after
        // this reads `k`.
        return ph::solve_phasage_with_kernel(vm, concrete->law, std::move(k), timeline->events,
                                             t0);
      });
      // A failed run raises in `unwrap`, so `phasage_to_py` sees complete results only.
      return phasage_to_py(m.model, unwrap(std::move(result), failed));
    },
    arg<Shared<PyConcrete>>("concrete"), arg<double>("t0"), arg<Shared<PyTimeline>>("timeline"),
    arg<std::string_view>("kernel", "one_shot"));

// The events of every timeline of the list argument `name`, copied in list order; a list longer
// than the drivers take is refused (the text after `prefix`) before anything is copied.
std::vector<std::vector<ph::PhaseEvent>> events_of(
    const char* name, const std::vector<Shared<PyTimeline>>& timelines, std::string_view prefix) {
  // The caller's prefix is added by hand because this check runs before the driver's own `unwrap`,
  // and the message should still open like the driver's others.
  if (auto e = ph::entries_fault(name, timelines.size())) {
    raise_value_error(std::string(prefix) + welv_analysis::to_string(*e));
  }
  std::vector<std::vector<ph::PhaseEvent>> out;
  out.reserve(timelines.size());
  // Entry i holds the events of timeline i. A timeline listed twice is copied twice, and the two
  // copies stand for two separate stages or branches.
  for (const auto& t : timelines) out.push_back(t->events);
  return out;
}

// Works in two steps where `solve_phasage` has one: a run is rebuilt from the snapshot, then the
// new events are played on it. The run object carries the state between them and is emptied into
// the result at the end.
constexpr auto resume_phasage = method<PyModel>(
    "resume_phasage", Access::Shared,
    "Continue a timeline from a SAUVER snapshot (`Phasage.snapshot_json(label)`) and run\n"
    "`timeline` on it. The model must be the one the snapshot was taken on and `concrete` the\n"
    "law it ran under (both fingerprinted); the states equal, bit for bit, those of the\n"
    "uninterrupted run. The returned `Phasage` holds the snapshot's etats followed by the\n"
    "suffix's, only the suffix's snapshots, and `resumed_from()` names the snapshot.",
    [](const PyModel& m, const Shared<PyConcrete>& concrete, std::string_view snapshot_json,
       const Shared<PyTimeline>& timeline) -> PyPhasage {
      // Parsed first, so malformed text is refused before the model or the law is looked at. Being
      // declared before `run`, it also outlives it.
      const auto snapshot = snapshot_of_json(snapshot_json);
      constexpr const char* failed = "resume failed: ";
      // The argument check is handed to `on_kept` along with the work, unlike in `solve_phasage`,
      // which runs its check beforehand.
      auto run = unwrap(on_kept(
                            m.validated, m.model,
                            [&](const auto& vm) { return ph::resume(vm, concrete->law, snapshot); },
                            check_then_defect([&] {
                              return ph::check_resume_arguments(m.model, concrete->law, snapshot);
                            })),
                        failed);
      // A second prefix on purpose: "resume failed" points at the snapshot, the model or the law,
      // while "phasage failed" points at an event of the new timeline.
      unwrap(run.run(timeline->events), "phasage failed: ");
      // `run` is used up by this and must not be read afterwards.
      return phasage_to_py(m.model, std::move(run).into_result());
    },
    arg<Shared<PyConcrete>>("concrete"), arg<std::string_view>("snapshot_json"),
    arg<Shared<PyTimeline>>("timeline"));

// The stages stay separate lists up to the engine: for stages [A, B], `events[0]` is A's and
// `events[1]` is B's. Only one result comes back, so the etats of all the stages share one list of
// cases.
constexpr auto solve_phasage_chain = method<PyModel>(
    "solve_phasage_chain", Access::Shared,
    "Run the timelines of `stages` as one phasing from clock start `t0`, each continuing the\n"
    "state left by those before it (one-shot creep kernel). Returns one `Phasage`, equal to\n"
    "the run of one timeline holding all the stages' events in order.",
    [](const PyModel& m, const Shared<PyConcrete>& concrete, double t0,
       const std::vector<Shared<PyTimeline>>& stages) -> PyPhasage {
      constexpr const char* failed = "phasage chain failed: ";
      // Comes before the argument check because that check takes the events too. A list that is
      // too long is therefore the first thing refused.
      const auto events = events_of("stages", stages, failed);
      unwrap(ph::check_chain_arguments(m.model, concrete->law, events, t0), failed);
      auto result = on_kept(m.validated, m.model, [&](const auto& vm) {
        return ph::chain_phasage(vm, concrete->law, events, t0);
      });
      return phasage_to_py(m.model, unwrap(std::move(result), failed));
    },
    arg<Shared<PyConcrete>>("concrete"), arg<double>("t0"),
    arg<std::vector<Shared<PyTimeline>>>("stages"));

// Gives back a Python list built by hand, one Phasage per branch. It is all or nothing: if any
// branch fails, `unwrap` raises and no result of the others is returned.
constexpr auto solve_phasage_variants = method<PyModel>(
    "solve_phasage_variants", Access::Shared,
    "Run `prefix` once from clock start `t0`, then every timeline of `branches` on its own\n"
    "copy of the prefix's state, in parallel (one-shot creep kernel). Returns a list of\n"
    "`Phasage`, one per branch in branch order, each equal to the run of the prefix followed\n"
    "by that branch. If branches fail, the error of the first failing one is raised.",
    [](const PyModel& m, const Shared<PyConcrete>& concrete, double t0,
       const Shared<PyTimeline>& prefix,
       const std::vector<Shared<PyTimeline>>& branches) -> PyObject* {
      constexpr const char* failed = "phasage variants failed: ";
      // Only the branches pass through `events_of`; the prefix is a single timeline and is handed
      // to the engine as it is.
      const auto events = events_of("branches", branches, failed);
      unwrap(ph::check_variants_arguments(m.model, concrete->law, events, t0), failed);
      auto results = unwrap(on_kept(m.validated, m.model,
                                    [&](const auto& vm) {
                                      return ph::solve_phasage_variants(vm, concrete->law,
                                                                        prefix->events, events, t0);
                                    }),
                            failed);
      // The new list has empty slots, which Python accepts when it frees a list. If a later step
      // raises, `OwnedRef` drops the list together with the items stored so far.
      OwnedRef list(PyList_New(static_cast<Py_ssize_t>(results.size())));
      if (!list) raise_python_error();
      for (std::size_t i = 0; i < results.size(); ++i) {
        // Each result is moved into its own Phasage, which also gets its own clone of the model,
        // so the branches can be kept or dropped one by one.
        PyObject* item = wrap<PyPhasage>(phasage_to_py(m.model, std::move(results[i])));
        if (item == nullptr) raise_python_error();
        // Takes over the reference to `item`, so there is no decref here; adding one would free an
        // object the list still points to.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
      }
      // Gives the list's reference to the caller; without `release` the list would be freed on
      // return.
      return list.release();
    },
    arg<Shared<PyConcrete>>("concrete"), arg<double>("t0"), arg<Shared<PyTimeline>>("prefix"),
    arg<std::vector<Shared<PyTimeline>>>("branches"));

// (Phasage, [CablePhaseState, ...]) as a new Python tuple.
PyObject* phasage_with_cables(const welv_model::Model& model, ph::PhasageResult result,
                              std::vector<ph::CablePhaseState> states) {
  // Both parts are complete and owned by an `OwnedRef` before the tuple exists, so a failure at
  // any step frees what was made and leaves no half-filled pair.
  OwnedRef list(PyList_New(static_cast<Py_ssize_t>(states.size())));
  if (!list) raise_python_error();
  for (std::size_t i = 0; i < states.size(); ++i) {
    PyObject* item = wrap<PyCablePhaseState>(PyCablePhaseState{states[i]});
    if (item == nullptr) raise_python_error();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  // This can raise as well, when a snapshot cannot be written as text; the finished list of cable
  // states is then freed by its owner.
  OwnedRef phasage(wrap<PyPhasage>(phasage_to_py(model, std::move(result))));
  if (!phasage) raise_python_error();
  PyObject* pair = PyTuple_New(2);
  if (pair == nullptr) raise_python_error();
  // The tuple takes over both references, which is why they are released and not just read.
  // Nothing between here and the return can fail, so `pair` needs no owner of its own.
  PyTuple_SET_ITEM(pair, 0, phasage.release());
  PyTuple_SET_ITEM(pair, 1, list.release());
  return pair;
}

// Same course as `solve_phasage` without the kernel choice, but the engine returns two things, the
// run's result and the cable states, and `phasage_with_cables` joins them into one tuple.
constexpr auto solve_phasage_cables = method<PyModel>(
    "solve_phasage_cables", Access::Shared,
    "Run a `Timeline` on this model with its cable elements (one-shot creep kernel, clock\n"
    "start `t0`): cables join through `activate_cables`, are re-tensioned and heated through\n"
    "`tension_cables` and `cable_thermal`, and every increment after the first activation is\n"
    "solved with the active cables coupled to the frame. Returns `(Phasage, [CablePhaseState])`,\n"
    "one state per active cable in ascending cable id.",
    [](const PyModel& m, const Shared<PyConcrete>& concrete, double t0,
       const Shared<PyTimeline>& timeline) -> PyObject* {
      constexpr const char* failed = "cable phasage failed: ";
      unwrap(ph::check_phasage_cables_arguments(m.model, concrete->law, t0), failed);
      // `unwrap` acts on the pair as a whole: there are cable states only if the run succeeded.
      auto [result, states] = unwrap(on_kept(m.validated, m.model,
                                             [&](const auto& vm) {
                                               return ph::solve_phasage_cables(
                                                   vm, concrete->law, timeline->events, t0);
                                             }),
                                     failed);
      return phasage_with_cables(m.model, std::move(result), std::move(states));
    },
    arg<Shared<PyConcrete>>("concrete"), arg<double>("t0"), arg<Shared<PyTimeline>>("timeline"));

// The cable version of `resume_phasage`, with one step more: the cable states are worked out from
// the finished run before that run is taken apart.
constexpr auto resume_phasage_cables = method<PyModel>(
    "resume_phasage_cables", Access::Shared,
    "Continue a cable-aware timeline from a SAUVER snapshot and run `timeline` on it; the\n"
    "states equal, bit for bit, those of the uninterrupted run. Returns\n"
    "`(Phasage, [CablePhaseState])`.",
    [](const PyModel& m, const Shared<PyConcrete>& concrete, std::string_view snapshot_json,
       const Shared<PyTimeline>& timeline) -> PyObject* {
      const auto snapshot = snapshot_of_json(snapshot_json);
      constexpr const char* failed = "resume failed: ";
      auto run = unwrap(on_kept(
                            m.validated, m.model,
                            [&](const auto& vm) {
                              return ph::resume_with_cables(vm, concrete->law, snapshot);
                            },
                            check_then_defect([&] {
                              return ph::check_resume_with_cables_arguments(m.model, concrete->law,
                                                                            snapshot);
                            })),
                        failed);
      // The prefix changes with the step, so the message tells a refused snapshot from a failing
      // event and from a failing cable evaluation.
      unwrap(run.run(timeline->events), "cable phasage failed: ");
      // Must stay between the two neighbouring steps: after the events, to describe the final
      // state, and before `into_result`, which empties the run these states are computed from.
      auto states = unwrap(ph::cable_states(run), "cable state evaluation failed: ");
      return phasage_with_cables(m.model, std::move(run).into_result(), std::move(states));
    },
    arg<Shared<PyConcrete>>("concrete"), arg<std::string_view>("snapshot_json"),
    arg<Shared<PyTimeline>>("timeline"));

// Takes the same arguments as `solve_phasage_cables` but reads none of them, hence the unnamed
// parameters. The body has no return because the raise leaves by an exception.
constexpr auto solve_phasage_pse = method<PyModel>(
    "solve_phasage_pse", Access::Shared,
    "Staged construction on a plastic soil bed: not available, always raises `ValueError`.",
    [](const PyModel&, const Shared<PyConcrete>&, double, const Shared<PyTimeline>&) -> PyObject* {
      // The text comes from the engine's own reject kind, so the wording is kept in one place.
      raise_value_error(welv_analysis::to_string(
          welv_analysis::StagingRejectKind{welv_analysis::StagingRejectKind::PseNotImplemented{}}));
    },
    arg<Shared<PyConcrete>>("concrete"), arg<double>("t0"), arg<Shared<PyTimeline>>("timeline"));

// ---- Phasage ----

PyResults results_of(const PyPhasage& p, std::vector<CaseResult> states) {
  // For states taken or computed from a Phasage after the run. It wraps with `staged_results`,
  // like `results()`, so the cases count as staged states; `envelope` uses `envelope_results`
  // instead.
  return staged_results(StaticResults::from_snapshots(p.model, std::move(states)));
}

// The default of `labels`, given as a function because the method descriptor is `constexpr` and a
// constant cannot carry a vector's heap memory. The empty list it returns means all etats.
std::vector<std::string> no_labels() { return {}; }

// Solves nothing: the cases were put together once in `phasage_to_py`, and this wraps them.
constexpr auto results = method<PyPhasage>(
    "results", Access::Shared,
    "The accumulated states as `Results`: one case per `etat`, in timeline order, and the\n"
    "final state as the last case. Staged states carry bar end values only: inside a bar,\n"
    "staged displacements are interpolated from its end values and span loads other than\n"
    "uniform ones are not resolved; mesh finer where interior values matter.",
    [](const PyPhasage& p) { return staged_results(p.results); });

// One entry shorter than the list of cases, since the final state has no label.
constexpr auto etat_labels = method<PyPhasage>(
    "etat_labels", Access::Shared,
    "The etat labels in timeline order: label i names case i of `results()`.",
    [](const PyPhasage& p) { return p.etat_labels; });

// Works in three steps: choose the states, refuse a linear combination if one of them cannot be
// summed, then take the extremes of each component.
constexpr auto envelope = method<PyPhasage>(
    "envelope", Access::Shared,
    "The pointwise envelope over etat states as `Results`: case 0 the per-component minimum,\n"
    "case 1 the maximum. `labels` selects states by exact label (the first etat of each label;\n"
    "all etats when empty). `comb=True` asks for a linear-combination envelope, which staged\n"
    "states refuse.",
    [](const PyPhasage& p, std::vector<std::string> labels, bool comb) {
      std::vector<CaseResult> selected;
      if (labels.empty()) {
        // Only etats take part. The final state is not among them, so its values count only if the
        // timeline also recorded it as an etat.
        for (const auto& [label, state] : p.etats) selected.push_back(state);
      } else {
        // The first etat of each label, looked up once; a label named again selects nothing
        // more (the envelope is the same), so that no list of labels copies more states than
        // the run holds.
        std::unordered_map<std::string_view, std::size_t> first;
        // Walks backwards so that the earliest etat of a label is written last and wins. For
        // labels A, B, A the writes are A=2, B=1, A=0, which leaves A at 0. The keys are views
        // into `p.etats`, which does not change during the call.
        for (std::size_t i = p.etats.size(); i-- > 0;) first[p.etats[i].first] = i;
        // Indexed by the etat's position in `p.etats`, not by its place in `labels`.
        std::vector<bool> taken(p.etats.size(), false);
        for (const std::string& label : labels) {
          const auto it = first.find(label);
          // One unknown label refuses the whole request, even when the others exist.
          if (it == first.end()) {
            raise_value_error(fmt::format("no ETAT labelled '{}' in this phasage run", label));
          }
          // With labels ["A", "A"] the second pass stops here, and the state is copied once.
          if (taken[it->second]) continue;
          taken[it->second] = true;
          selected.push_back(p.etats[it->second].second);
        }
      }
      // Looks only at the states selected, and only when `comb` is asked for; the pointwise
      // envelope takes nonlinear states as they are.
      if (comb && std::any_of(selected.begin(), selected.end(),
                              [](const CaseResult& c) { return c.non_superposable; })) {
        raise_value_error(
            "ENV COMB over phasing states is rejected: a non-superposable (nonlinear staged) "
            "state cannot be linearly summed — use a pointwise ENV envelope (comb=False), which "
            "reads each staged state as-is");
      }
      // A run without etats and a call without labels arrive here with an empty selection, which
      // is passed on for `envelope_states` to judge.
      auto extremes =
          unwrap(welv_analysis::envelope_states(selected), "phasage envelope failed: ");
      // An envelope, not a staged state: `combine` refuses its cases as any envelope's.
      return envelope_results(StaticResults::from_snapshots(
          p.model, {std::move(extremes.first), std::move(extremes.second)}));
    },
    arg<std::vector<std::string>>("labels", &no_labels), arg<bool>("comb", false));

constexpr auto snapshot_json = method<PyPhasage>(
    "snapshot_json", Access::Shared,
    "The JSON text of the first SAUVER snapshot taken under `label` (a later save under the\n"
    "same label is not reachable by it): the full resumable state, deterministic text.",
    // A view of the stored text: the Python string is made from it directly, with no copy of
    // the text in between.
    [](const PyPhasage& p, std::string_view label) -> std::string_view {
      // Searched in save order, which is what makes the first save win. The view returned points
      // into `p.snapshots`, so it must not be changed to refer to a local copy.
      for (const auto& [l, text] : p.snapshots) {
        if (l == label) return text;
      }
      raise_value_error(fmt::format("no SAUVER snapshot labelled '{}'", label));
    },
    arg<std::string_view>("label"));

// Passes on what `phasage_to_py` stored: the pair for a resumed run, otherwise an empty optional,
// which Python sees as `None`.
constexpr auto resumed_from = method<PyPhasage>(
    "resumed_from", Access::Shared,
    "`(label, date)` of the snapshot the run resumed from, or `None` for a fresh run.",
    [](const PyPhasage& p) { return p.resumed_from; });

constexpr auto regime_stamps = method<PyPhasage>(
    "regime_stamps", Access::Shared,
    "One `(event, regime)` per increment accumulated into the master state, in timeline order:\n"
    "the increment's classification (\"charg\", \"deactivate-release\", ...) and the regime that\n"
    "solved it (\"linear\", \"second_order\" or \"corotational\").",
    [](const PyPhasage& p) {
      // The event is copied into the tuple, but the regime is only a view, so `regime_text` has to
      // return text that outlives this call, such as a literal.
      std::vector<std::pair<std::string, std::string_view>> out;
      for (const auto& [event, regime] : p.regime_stamps) {
        out.emplace_back(event, ph::regime_text(regime));
      }
      return out;
    });

using PlacementTuple = std::tuple<std::int64_t, std::string_view, std::string_view,
                                  std::vector<double>, std::optional<std::int64_t>>;

constexpr auto placements = method<PyPhasage>(
    "placements", Access::Shared,
    "The placement ledger, ascending by node: `(node, mode, rule, offset, carrier)` with mode\n"
    "\"rel\" or \"abs\", rule \"rigid_lever\" or \"dlm_compat\", offset the six frozen values\n"
    "[dx, dy, dz, rx, ry, rz] and carrier the node levered from, or `None`.",
    [](const PyPhasage& p) {
      std::vector<PlacementTuple> out;
      // Nothing is sorted here: the ascending order by node is the order in which the engine
      // delivers the records.
      for (const ph::PlacementRecord& r : p.placements) {
        // Both texts are two-way choices: whatever is not `Abs` reads "rel", and whatever is not
        // `DlmCompat` reads "rigid_lever". A further enum value would take the second text without
        // an error, so extend these tests together with the enums.
        out.emplace_back(r.node, r.mode == ph::PlacementMode::Abs ? "abs" : "rel",
                         r.rule == ph::RepercussionRule::DlmCompat ? "dlm_compat" : "rigid_lever",
                         std::vector<double>(r.offset.begin(), r.offset.end()), r.from);
      }
      return out;
    });

// The states are returned without a look at `invalidated_by`, so a script that relies on the split
// should read `ledger_note()` as well.
constexpr auto ledgers = method<PyPhasage>(
    "ledgers", Access::Shared,
    "The origin ledgers as `Results` with three cases: 0 = S(G) (permanent actions, releases,\n"
    "creep), 1 = S(Po) (prestress at tensioning and its redistribution), 2 = S(DeltaP)\n"
    "(deferred losses). They sum to the final state.",
    [](const PyPhasage& p) {
      // The order here is tied to `ledger_labels`, which names the cases by position; change both
      // together.
      return results_of(p, {p.ledgers.s_g, p.ledgers.s_po, p.ledgers.s_dp});
    });

constexpr auto ledger_labels = method<PyPhasage>(
    "ledger_labels", Access::Shared, "The names of the three ledgers, in case order.",
    [](const PyPhasage&) {
      // The same for all runs, so the Phasage is not read. The views point at string literals,
      // which live as long as the process.
      return std::vector<std::string_view>{"S(G)", "S(Po)", "S(DeltaP)"};
    });

// Empty, and so `None`, as long as the split by origin holds. A text here goes with the refusal of
// `weighted`.
constexpr auto ledger_note = method<PyPhasage>(
    "ledger_note", Access::Shared,
    "The note of the first event that made the split by origin invalid, or `None`.",
    [](const PyPhasage& p) { return p.ledgers.invalidated_by; });

// Starts from the final state and adds only the excess of each weight over 1, so weights of 1, 1,
// 1 give the final state back. With ledgers 100, -40 and 5 the final value is 65; weights 1.35, 1,
// 1 add 0.35 x 100 and give 100, the same as 135 - 40 + 5.
constexpr auto weighted = method<PyPhasage>(
    "weighted", Access::Shared,
    "The weighted final state (ETAT PONDERE class) as `Results` with one case:\n"
    "final + (w_g - 1) S(G) + (w_po - 1) S(Po) + (w_dp - 1) S(DeltaP). Refused for a\n"
    "non-finite weight and once an event has invalidated the ledgers.",
    [](const PyPhasage& p, double w_g, double w_po, double w_dp) {
      // The ledgers do the sum and the refusals; the final state is passed in because it is stored
      // beside them in the Phasage.
      CaseResult w =
          unwrap(p.ledgers.weighted(p.final_state, w_g, w_po, w_dp), "weighted state failed: ");
      return results_of(p, {std::move(w)});
    },
    arg<double>("w_g"), arg<double>("w_po"), arg<double>("w_dp"));

using StageTuple = std::tuple<std::int64_t, std::int64_t, std::int64_t, double,
                              std::vector<double>, std::vector<double>>;

constexpr auto section_stages = method<PyPhasage>(
    "section_stages", Access::Shared,
    "One `(bar, old_section, new_section, date, locked_f_local, locked_d_local)` per executed\n"
    "section change, in timeline order, with the bar's twelve local end forces and end\n"
    "displacements at the swap.",
    [](const PyPhasage& p) {
      std::vector<StageTuple> out;
      // One tuple per record, in the order stored, so a bar whose section changed twice appears
      // twice. The locked forces and displacements are copied into vectors, and the stored records
      // stay as they are.
      for (const ph::SectionStage& s : p.section_stages) {
        out.emplace_back(s.bar, s.old_section, s.new_section, s.date,
                         std::vector<double>(s.locked_f_local.begin(), s.locked_f_local.end()),
                         std::vector<double>(s.locked_d_local.begin(), s.locked_d_local.end()));
      }
      return out;
    });

}  // namespace

// The methods that this file adds to Model. A new driver needs its descriptor above and an entry
// here, or scripts cannot reach it.
std::span<const PyMethodDef> model_phasing_methods() {
  // Static because the returned span only points at the table. The span carries the length, so
  // there is no closing null entry, unlike in the Phasage table below.
  static const PyMethodDef methods[] = {
      method_def<solve_phasage>(),          method_def<resume_phasage>(),
      method_def<solve_phasage_chain>(),    method_def<solve_phasage_variants>(),
      method_def<solve_phasage_pse>(),      method_def<solve_phasage_cables>(),
      method_def<resume_phasage_cables>(),
  };
  return methods;
}

}  // namespace welv

namespace welv::bind {

// The type is made on the first call and kept for the life of the process; `wrap<PyPhasage>` gets
// it from here each time a result is handed to Python.
template <>
PyTypeObject* type_object<welv::PyPhasage>() {
  // Static because the type goes on pointing at these entries after it is created. The null entry
  // at the end is required: `create_type` is given no length, and `names_of` also stops there when
  // it lists the methods for the help text.
  static PyMethodDef methods[] = {
      method_def<welv::results>(),        method_def<welv::etat_labels>(),
      method_def<welv::envelope>(),       method_def<welv::snapshot_json>(),
      method_def<welv::resumed_from>(),
      method_def<welv::regime_stamps>(),  method_def<welv::placements>(),
      method_def<welv::ledgers>(),        method_def<welv::ledger_labels>(),
      method_def<welv::ledger_note>(),    method_def<welv::weighted>(),
      method_def<welv::section_stages>(), {nullptr, nullptr, 0, nullptr},
  };
  static PyTypeObject* type = nullptr;
  // If creation fails, `type` stays null, so the caller gets the null with the Python exception
  // set and the next call tries again.
  if (type == nullptr) {
    // The null in place of a constructor makes `make_class` use `refuse_construction`, so scripts
    // cannot create a Phasage themselves. The same choice makes `result_doc` add the list of
    // methods to this text, so they need not be named here.
    type = make_class<welv::PyPhasage>(
        "The results of a `Timeline` run: the accumulated states (one case per `etat`, the final\n"
        "state as the last case), the run's origin, and the three origin ledgers S(G), S(Po),\n"
        "S(DeltaP) for inspection and for ETAT PONDERE-class weighting.",
        nullptr, methods);
  }
  return type;
}

}  // namespace welv::bind
