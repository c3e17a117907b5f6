// Model.solve_reglage and the class ReglageResults.
#include "py/reglage.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/quoted.hpp"
#include "py/binding.hpp"
#include "py/cable_static.hpp"
#include "py/model.hpp"

namespace welv {

namespace {

using namespace welv::bind;
using welv_model::Id;
namespace rg = welv_analysis::reglage;

using UnknownTuple = std::tuple<std::string, Id, double, double, double>;
using TargetTuple = std::tuple<std::string, Id, Id, Id, double, double>;

// A target slot read as an unsigned index: a negative id can never name a DOF, an end or a
// component, so it is carried as the largest value, which every range check refuses.
std::uint64_t slot(Id v) { return v < 0 ? UINT64_MAX : static_cast<std::uint64_t>(v); }

// Turns the Python tuples into engine entries, has the engine check them, then solves through
// `on_kept`. A wrong kind or norm word raises ValueError during the translation, before either
// engine call. Entries stay in the caller's order throughout, because `factors` and `observables`
// are matched to the two input lists by position alone.
constexpr auto solve_reglage = method<PyModel>(
    "solve_reglage", Access::Shared,
    "Cable and load adjustment: the factors of the unknowns that bring the targets to their\n"
    "goals while the weighted \"l1\", \"l2\" or \"linf\" norm of the factors is smallest. A model\n"
    "without cables is solved linearly by superposition; with cables each pass linearises the\n"
    "cable state and re-solves cable statics. Returns a `ReglageResults`. Values are in the\n"
    "model's units.\n"
    "\n"
    "Unknowns are `(kind, id, weight, lower, upper)`: `weight` scales the factor in the norm,\n"
    "`lower` and `upper` bound it (float(\"inf\") or its negative leaves that side open).\n"
    "  kind         id                        the factor\n"
    "  \"case\"       a load case id (from 1)   the amplitude of that case: the case is a\n"
    "                                         template, left out of the base state that the\n"
    "                                         other load cases make\n"
    "  \"cable_l0\"   a cable element id        the length added to the cable's unstrained length\n"
    "  (\"case\", 2, 1.0, 0.0, 10.0): load case 2 at an amplitude from 0 to 10.\n"
    "  (\"cable_l0\", 3, 1.0, -0.05, 0.05): cable 3 made up to 0.05 longer or shorter.\n"
    "\n"
    "Targets are `(kind, a, b, c, lower, upper)`: an equality when `lower` equals `upper`, a\n"
    "range otherwise. A slot marked - is not read (give 0).\n"
    "  kind             a          b                             c\n"
    "  \"disp\"           node id    DOF 0..5: dx dy dz rx ry rz   -\n"
    "  \"reaction\"       node id    DOF 0..5, rigidly blocked     -\n"
    "  \"bar_force\"      bar id     end: 0 origin, 1 extremity    "
    "component 0..5: N Ty Tz Mx My Mz\n"
    "  \"cable_tension\"  cable id   -                             -\n"
    "  (\"disp\", 7, 2, 0, -0.01, -0.01): node 7 moves by exactly -0.01 along Z.\n"
    "  (\"reaction\", 1, 2, 0, 0.0, 500.0): the Z reaction of node 1 between 0 and 500.\n"
    "  (\"bar_force\", 4, 1, 4, -800.0, 800.0): My at the extremity of bar 4 within +-800.\n"
    "  (\"cable_tension\", 3, 0, 0, 100.0, 360.0): H of cable 3 between 100 and 360.\n"
    "DOFs are those of the global axes, numbered 0..5 in every model option. A \"bar_force\"\n"
    "target is the end force that the node applies on the bar, in the bar's local axes: at the\n"
    "extremity it is the internal force `bar_force_at(bar, comp, 1.0)`, at the origin its\n"
    "opposite (a bar in tension T reads N = -T at end 0).\n"
    "A \"cable_tension\" target is the horizontal component H of the cable force, not the\n"
    "tension T along it: for a stay at an angle a from the vertical H = T sin(a) (0.26 T at\n"
    "15 degrees). To bound T, bound H by T times the stay's ratio H/T (`h / max(t1, t2)` of\n"
    "its `cable_forces()` entry in a cable-static state of the model), then check `t1` and\n"
    "`t2` in `state().cable_forces()` and narrow the window if the ratio moved.\n"
    "\n"
    "The passes stop when the factors have settled and the targets are met, judged in a way no\n"
    "change of units alters: each factor's drift in its own unit (a whole load case, a cable's\n"
    "whole unstrained length) within `tol_drift_rel` of the largest factor so measured, or of\n"
    "1; each target's violation within `tol_feas_rel` of the largest of its goal, its value\n"
    "at zero factors and the change the factors make in it. A weight has the inverse unit of\n"
    "its factor: in mm, a length change's weight is a thousandth of its weight in m.",
    [](const PyModel& m, const std::vector<UnknownTuple>& unknowns,
       const std::vector<TargetTuple>& targets, const std::string& objective,
       std::uint64_t max_outer, double tol_drift_rel, double tol_feas_rel, double inner_tol_rel,
       double inner_newton_tol_rel) -> PyReglageResults {
      // One entry per tuple, none skipped or merged: entry i here is what `factors[i]` and
      // `bound_multipliers[i]` refer to.
      std::vector<rg::RegUnknownEntry> engine_unknowns;
      engine_unknowns.reserve(unknowns.size());
      for (const auto& [kind, id, weight, lower, upper] : unknowns) {
        rg::RegUnknown u;
        // Kind words are compared exactly, so "Case" is refused, unlike the objective word below,
        // which is lower-cased first.
        if (kind == "case") {
          u = rg::CaseFactor{id};
        } else if (kind == "cable_l0") {
          u = rg::CableL0{id};
        } else {
          // This has to leave the function: `u` still holds the variant's first alternative here,
          // and going on would push an unknown the caller never asked for.
          raise_value_error(
              fmt::format("unknown kind {}: use \"case\" or \"cable_l0\"",
                          welv_common::quoted(kind)));
        }
        // Weight and bounds pass through unjudged, infinities included. ("cable_l0", 3, 1.0,
        // -0.05, 0.05) becomes {CableL0{3}, 1.0, -0.05, 0.05}.
        engine_unknowns.push_back({u, weight, lower, upper});
      }
      // Built in `targets` order, which `observables` and `target_multipliers` follow. Each target
      // gets an observable, what is measured, and a goal, what it must reach.
      std::vector<rg::RegTarget> engine_targets;
      engine_targets.reserve(targets.size());
      for (const auto& [kind, a, b, c, lower, upper] : targets) {
        rg::RegTarget t;
        if (kind == "disp") {
          // The node id stays signed, while the DOF goes through `slot`: 2 stays 2 and -1 becomes
          // UINT64_MAX, so a negative DOF fails the engine's upper range check and needs no sign
          // test of its own. `c` is ignored.
          t.observable = rg::Displacement{a, slot(b)};
        } else if (kind == "reaction") {
          t.observable = rg::Reaction{a, slot(b)};
        } else if (kind == "bar_force") {
          // The one kind that reads all three slots. ("bar_force", 4, 1, 4, -800.0, 800.0) gives
          // BarForce{4, 1, 4}: bar 4, its extremity, My.
          t.observable = rg::BarForce{a, slot(b), slot(c)};
        } else if (kind == "cable_tension") {
          // Neither `b` nor `c` is looked at, so whatever integers stand there have no effect.
          t.observable = rg::CableTension{a};
        } else {
          raise_value_error(fmt::format(
              "unknown target kind {}: use \"disp\", \"reaction\", \"bar_force\" or "
              "\"cable_tension\"",
              welv_common::quoted(kind)));
        }
        // The comparison is exact, with no tolerance. (-0.01, -0.01) is an equality, but bounds
        // computed along two routes, such as 0.1 + 0.2 and 0.3, differ by about 5.6e-17 and give a
        // very narrow range instead. A caller who wants an equality should pass the same number
        // twice.
        if (lower == upper) {
          t.goal = rg::Equal{lower};
        } else {
          t.goal = rg::Range{lower, upper};
        }
        engine_targets.push_back(std::move(t));
      }
      // "L2" and "LINF" are accepted too. The error text below quotes the lower-cased word, not
      // the caller's spelling.
      const std::string norm = welv_common::ascii_lower(objective);
      // The starting value is not a fallback: each accepted word assigns its own norm and any
      // other word raises. The Python default "l2" comes from the argument list at the end.
      rg::ObjectiveNorm engine_norm = rg::ObjectiveNorm::L2;
      if (norm == "l1") {
        engine_norm = rg::ObjectiveNorm::L1;
      } else if (norm == "l2") {
        engine_norm = rg::ObjectiveNorm::L2;
      } else if (norm == "linf") {
        engine_norm = rg::ObjectiveNorm::Linf;
      } else {
        raise_value_error(fmt::format("unknown objective {}: use \"l1\", \"l2\" or \"linf\"",
                                      welv_common::quoted(norm)));
      }
      // Two levels of tolerance meet here. The `inner_` pair goes into the options of the
      // cable-statics solves, while `max_outer`, `tol_drift_rel` and `tol_feas_rel` govern the
      // passes around them. Loosening the inner pair makes the values that the outer tests judge
      // less exact.
      rg::ReglageOptions options;
      // The arguments are positional, and the two tolerances are both doubles: swapping them would
      // still compile. The literals are fixed for this method and cannot be set from Python.
      options.cable = cable_static_options(60, inner_tol_rel, 1, {}, inner_newton_tol_rel);
      options.max_outer = max_outer;
      options.tol_drift_rel = tol_drift_rel;
      options.tol_feas_rel = tol_feas_rel;
      // Also fixed here, with no Python argument for it.
      options.svd_rank_tol = 1e-10;
      constexpr const char* failed = "reglage failed: ";
      // Runs ahead of `on_kept`, so a bad argument is reported before the solve is started. It
      // takes the plain model, since no validated one is at hand yet. Both `unwrap` calls share
      // one prefix, so either failure reads "reglage failed: ..." in Python.
      unwrap(rg::check_reglage_arguments(m.model, engine_unknowns, engine_targets, engine_norm,
                                         options),
             failed);
      // Decided from the kinds asked for, not from the factors found: a single "cable_l0" among
      // many cases is enough, even if its factor ends at zero. `state()` reads this flag later,
      // when the list of unknowns is gone.
      const bool lengths_adjusted =
          std::ranges::any_of(engine_unknowns, [](const rg::RegUnknownEntry& u) {
            return std::holds_alternative<rg::CableL0>(u.unknown);
          });
      // The result is an aggregate filled in member order: the engine's record first, then the
      // flag.
      return PyReglageResults{unwrap(
          on_kept(
              m.validated, m.model,
              [&](const welv_model::ValidatedModel& vm) {
                // The lambda borrows the entry lists and the options by reference, so it may only
                // run while this call is still on the stack.
                return rg::solve_reglage(vm, engine_unknowns, engine_targets, engine_norm,
                                         options);
              },
              [](welv_analysis::AnalysisError e) {
                // A failure met while getting the validated model is an AnalysisError, not a
                // ReglageError. Wrapping it gives both callbacks one error type, so the single
                // `unwrap` outside can report either.
                return rg::ReglageError{rg::ReglageError::LinearAnalysis{std::move(e)}};
              }),
          failed),
                              lengths_adjusted};
    },
    arg<std::vector<UnknownTuple>>("unknowns"), arg<std::vector<TargetTuple>>("targets"),
    arg<std::string>("objective", "l2"), arg<std::uint64_t>("max_outer", 30),
    arg<double>("tol_drift_rel", 1e-10), arg<double>("tol_feas_rel", 1e-9),
    arg<double>("inner_tol_rel", 1e-10), arg<double>("inner_newton_tol_rel", 1e-12));

// ---- ReglageResults ----

constexpr auto rr_factors = property<PyReglageResults>(
    "factors", Access::Shared,
    "The factor of every unknown in `unknowns` order: a load-case amplitude or a cable L0\n"
    "change.",
    [](const PyReglageResults& r) { return r.record.factors; });
// The lambda returns by value, so every read of the attribute copies the vector, and changes made
// to the Python list do not reach the record. A loop should read it once and keep the list. The
// other vector properties work the same way.
constexpr auto rr_observables = property<PyReglageResults>(
    "observables", Access::Shared,
    "The value of every target at the factors: predicted by superposition on the linear path,\n"
    "measured in the final cable-statics state on the cable path.",
    [](const PyReglageResults& r) { return r.record.observables; });
constexpr auto rr_objective = property<PyReglageResults>(
    "objective", Access::Shared, "The weighted norm of the factors at the last pass.",
    [](const PyReglageResults& r) { return r.record.objective; });
// The return type is spelt out so that the conversion to Python sees a fixed 64-bit integer,
// whatever integer type the record counts in.
constexpr auto rr_iterations = property<PyReglageResults>(
    "iterations", Access::Shared, "Outer passes run.",
    [](const PyReglageResults& r) -> std::uint64_t { return r.record.iterations; });
constexpr auto rr_max_violation = property<PyReglageResults>(
    "max_violation", Access::Shared,
    "The largest target violation of the last pass, each over its scale (see `solve_reglage`).",
    [](const PyReglageResults& r) { return r.record.max_violation; });
constexpr auto rr_trace = property<PyReglageResults>(
    "violation_trace", Access::Shared, "The largest scaled target violation after each pass.",
    [](const PyReglageResults& r) { return r.record.violation_trace; });
// One signed number stands for both sides of a range. For ("cable_tension", 3, 0, 0, 100.0,
// 360.0), a positive value means H presses against 360, a negative one against 100.
constexpr auto rr_target_multipliers = property<PyReglageResults>(
    "target_multipliers", Access::Shared,
    "The net multiplier of every target (upper range side positive, lower side negative).",
    [](const PyReglageResults& r) { return r.record.target_multipliers; });
// Same sign rule as for the targets: with ("case", 2, 1.0, 0.0, 10.0), a positive value means the
// amplitude is held at 10, a negative one that it is held at 0.
constexpr auto rr_bound_multipliers = property<PyReglageResults>(
    "bound_multipliers", Access::Shared,
    "The net multiplier of every unknown's bounds (positive: upper bound active; negative:\n"
    "lower bound active).",
    [](const PyReglageResults& r) { return r.record.bound_multipliers; });
constexpr auto rr_kkt = property<PyReglageResults>(
    "kkt", Access::Shared,
    "The optimality residuals of the last pass: (stationarity, primal feasibility, dual\n"
    "feasibility, complementary slackness).",
    [](const PyReglageResults& r) {
      // The residuals are told apart by index only. The order 0 to 3 must stay that of the four
      // names in the text above, since Python callers unpack the tuple by position.
      const auto& k = r.record.kkt;
      return std::tuple<double, double, double, double>{k[0], k[1], k[2], k[3]};
    });
// A method rather than a property because each call builds a new object. It returns a bare
// PyObject* since the outcome is either None or a wrapped result.
constexpr auto rr_state = method<PyReglageResults>(
    "state", Access::Shared,
    "A new `CableStaticResults` holding the final cable-statics state on the cable path; None\n"
    "on the linear path. With \"cable_l0\" unknowns the state was solved at the adjusted\n"
    "lengths: `tangent_of_cable_state` takes it on a model built with them (each such cable's\n"
    "l0 plus its factor), not on the model the adjustment ran on.",
    [](const PyReglageResults& r) -> PyObject* {
      // An empty state marks the linear path. The macro contains the return, so nothing below runs
      // without a state to dereference.
      if (!r.record.state) Py_RETURN_NONE;
      // The state was solved on a working copy of the model: the note of a refused tangent says
      // which model it belongs to.
      std::string accepted_by =
          r.lengths_adjusted
              ? found_lengths_note("the adjustment",
                                   "the model the adjustment ran on, with each \"cable_l0\" "
                                   "unknown's cable at its l0 plus its entry of `factors`")
              : std::string("this state was solved by the adjustment at the model's own cable "
                            "lengths: the model the adjustment ran on, as it was then, accepts "
                            "it");
      // The note travels with the state, so the new object can explain itself without this one. As
      // an example of the adjusted case, a cable with l0 = 12.0 and a factor of 0.03 belongs to a
      // model where its l0 is 12.03.
      return wrap<PyCableStaticResults>(
          PyCableStaticResults{*r.record.state, std::move(accepted_by)});
    });

}  // namespace

// The table must be static, as the span only points at it and would dangle after the return
// otherwise. It has no closing null row because the span carries the length.
std::span<const PyMethodDef> model_reglage_methods() {
  static const PyMethodDef methods[] = {
      method_def<solve_reglage>(),
  };
  return methods;
}

}  // namespace welv

namespace welv::bind {

// Builds the Python type on the first call and hands out the same pointer afterwards. No
// constructor is passed, unlike for the report classes: instances come from `solve_reglage`.
template <>
PyTypeObject* type_object<welv::PyReglageResults>() {
  // CPython reads this table up to the null row, so new methods go above it. The table is static
  // because the type's descriptors keep pointing into it.
  static PyMethodDef methods[] = {
      method_def<welv::rr_state>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // Same rules as the method table: static, and closed by a null row. A property defined above
  // shows up in Python only once it is listed here.
  static PyGetSetDef getset[] = {
      getter_def<welv::rr_factors>(),
      getter_def<welv::rr_observables>(),
      getter_def<welv::rr_objective>(),
      getter_def<welv::rr_iterations>(),
      getter_def<welv::rr_max_violation>(),
      getter_def<welv::rr_trace>(),
      getter_def<welv::rr_target_multipliers>(),
      getter_def<welv::rr_bound_multipliers>(),
      getter_def<welv::rr_kkt>(),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static PyTypeObject* type = nullptr;
  // Null means not built yet. Building a second type would give two unrelated classes of the same
  // name, and instances of one would fail type checks against the other.
  if (type == nullptr) {
    type = make_class<welv::PyReglageResults>(
        "A converged cable and load adjustment from `Model.solve_reglage`: the factors, the\n"
        "target values, the multipliers and optimality residuals, and the cable state.",
        nullptr, methods, getset);
  }
  return type;
}

}  // namespace welv::bind
