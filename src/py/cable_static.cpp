// Model: cable statics from rest and from a given state; and the class CableStaticResults that
// holds what both return. Each solve reads the model under shared access, fills the engine's
// options (the catenary options and the line-search cap are fixed here), runs the engine on the
// model's kept validated form and wraps its record in a new object; an engine error becomes a
// ValueError behind the method's prefix. The binding checks no option value: the engine's
// argument checks do, first.
#include "py/cable_static.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "elements/node_dofs.hpp"
#include "model/node.hpp"
#include "py/binding.hpp"
#include "py/model.hpp"
#include "py/results.hpp"

namespace welv {

using welv_elements::kDofsPerNode;

welv_analysis::cables::CableStaticOptions cable_static_options(
    std::uint64_t max_iterations, double tol_rel, std::uint64_t substeps,
    std::string_view substeps_argument, double catenary_tol) {
  // Starting from a default-constructed struct means only the tolerance is replaced here. A caller
  // that omits `catenary_tol` writes the default back unchanged, because the declaration takes it
  // from `CatenaryOptions{}` itself.
  welv_cable::CatenaryOptions catenary;
  catenary.tol = catenary_tol;
  // The braces fill the members by position, so this order has to follow the engine's struct.
  // `max_iterations` and `substeps` have the same type, and swapping them would compile silently.
  // With 40 halvings the shortest trial step is 2^-40, about 9e-13 of the full Newton step.
  return {catenary, max_iterations, tol_rel, substeps, 40, substeps_argument};
}

std::string found_lengths_note(std::string_view found_by, std::string_view built_with) {
  // Formatting copies both views into the returned string, so the note stays valid after the
  // caller's texts are gone.
  return fmt::format(
      "this state was solved at the cable lengths found by {}: it belongs to the model with "
      "those lengths, and a model built with them ({}) accepts it",
      found_by, built_with);
}

namespace {

using namespace welv::bind;
using welv_analysis::cables::CableStaticError;
using welv_analysis::cables::CableStaticOptions;
using welv_analysis::cables::CableStaticResults;
using welv_analysis::cables::check_cable_static_arguments;
using welv_analysis::cables::solve_cable_static_impl;

// The solve's own checks, then the solve on the model's kept validated form.
std::expected<CableStaticResults, CableStaticError> solve_kept(
    const PyModel& m, const CableStaticOptions& options,
    std::optional<std::span<const double>> warm_start) {
  // This check reads the plain model and runs first, so a refused option returns before the
  // validated form is asked for.
  if (auto ok = check_cable_static_arguments(m.model, options); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Failures from two stages meet here: the solve returns a `CableStaticError` of its own, while
  // an `AnalysisError` is wrapped as that type's `Analysis` case. The callers therefore unwrap a
  // single error type.
  return on_kept(
      m.validated, m.model,
      [&](const welv_model::ValidatedModel& vm) {
        // `nullopt` means a start from rest, whereas an empty span is still a given state, of
        // length 0. Merging the two would turn an empty `u0` into a silent cold start.
        return solve_cable_static_impl(vm, options, warm_start);
      },
      [](welv_analysis::AnalysisError e) {
        return CableStaticError{CableStaticError::Analysis{std::move(e)}};
      });
}

// ---- Model methods ----

constexpr auto solve_cable_static = method<PyModel>(
    "solve_cable_static", Access::Shared,
    "Statics of the frame with its exact elastic-catenary cables under the model's single load\n"
    "case: Newton on the free DOFs from the undeformed geometry, the linear frame stiffness\n"
    "plus the tangent of every cable at its current anchors, a halving line search, and the\n"
    "case applied in `substeps` equal parts (the cable weight acts in full throughout).\n"
    "`max_iterations` caps the iterations of each substep; the residual is converged at\n"
    "`tol_rel` times the largest of the load, frame-force and cable-force terms, every force\n"
    "and moment taken over the square root of its DOF's diagonal stiffness (so that the test\n"
    "is the same in any consistent units), or when a full step no longer changes the answer\n"
    "beyond rounding; a refusal gives the residual over that largest term. Exactly one\n"
    "load case, at least one cable; a free DOF nothing stiffens (the rotations of a node only\n"
    "cables reach) must be blocked. Returns a `CableStaticResults`, whose case cannot be\n"
    "combined.",
    [](const PyModel& m, std::uint64_t max_iterations, double tol_rel,
       std::uint64_t substeps) -> PyCableStaticResults {
      // The iteration cap holds per substep: the default of 60 with `substeps=4` allows up to 240
      // iterations in all, and the `iterations` property reports the sum.
      return PyCableStaticResults{unwrap(
          solve_kept(m, cable_static_options(max_iterations, tol_rel, substeps, "substeps"), std::nullopt),
          "cable-static analysis failed: ")};
    },
    arg<std::uint64_t>("max_iterations", 60), arg<double>("tol_rel", 1e-10),
    arg<std::uint64_t>("substeps", 1));

// `u0` arrives as a `DeferredList`, so its items are converted only when the body asks for them.
// The order of refusals follows from that: the length, then the items, then the solver options,
// then the solve.
constexpr auto solve_cable_static_about = method<PyModel>(
    "solve_cable_static_about", Access::Shared,
    "`solve_cable_static` started from the displacement state `u0` instead of rest: 6 global\n"
    "values per node (dx dy dz rx ry rz) in node creation order, as a rule the `u_full()` of an\n"
    "earlier `CableStaticResults` of this model (the previous construction stage, say). The\n"
    "equilibrium is the same; only the iteration path differs. An empty `u0` is refused (it is\n"
    "no cold start), as is one of another length or with a NaN or an infinity.",
    [](const PyModel& m, const DeferredList<double>& u0_list, std::uint64_t max_iterations,
       double tol_rel, std::uint64_t substeps) -> PyCableStaticResults {
      // The early length refusal and the engine's errors share this one prefix, so a caller sees
      // the same wording whichever of them refuses the state.
      constexpr std::string_view kPrefix = "cable-static (about state) failed: ";
      // A list of another length than the model's DOFs is refused by its len(), with the
      // engine's text, before a billion items are converted to be refused all the same.
      const std::uint64_t expected = kDofsPerNode * m.model.nodes.size();
      // With 3 nodes 18 values are expected, so a list of 12 is refused here, and so is an empty
      // one. When `length_of` gives no length this test is skipped, and the count is left to the
      // engine after conversion.
      if (const auto n = length_of(u0_list); n && *n != expected) {
        using E = welv_analysis::cables::CableStaticError;
        raise_value_error(std::string(kPrefix) + to_string(E{E::WarmStartLength{expected, *n}}));
      }
      // The converted values need a named local, because the span passed to the solve only points
      // into this vector and owns nothing.
      const std::vector<double> u0 = items_of(u0_list, "u0");
      return PyCableStaticResults{unwrap(
          solve_kept(m, cable_static_options(max_iterations, tol_rel, substeps, "substeps"),
                     std::span<const double>(u0)),
          kPrefix)};
    },
    arg<DeferredList<double>>("u0"), arg<std::uint64_t>("max_iterations", 60),
    arg<double>("tol_rel", 1e-10), arg<std::uint64_t>("substeps", 1));

// ---- CableStaticResults ----

constexpr auto iterations = property<PyCableStaticResults>(
    "iterations", Access::Shared, "Newton iterations over all substeps.",
    [](const PyCableStaticResults& r) -> std::uint64_t { return r.record.iterations; });

constexpr auto u_full = method<PyCableStaticResults>(
    "u_full", Access::Shared,
    "The converged displacements: 6 values per node (dx dy dz rx ry rz, global axes) in node\n"
    "creation order; the `u0` of `Model.solve_cable_static_about`.",
    [](const PyCableStaticResults& r) -> std::vector<double> {
      // The values are returned as a copy, so changing the list in Python leaves the record
      // intact. The value of DOF d of node k sits at 6k + d: `dz` (d = 2) of the third node (k =
      // 2) is item 14. `at(0)` throws if there is no case, where `[0]` would be undefined
      // behaviour.
      return r.record.results.cases.at(0).u_full;
    });

// The record is reached through a const reference and cannot be moved from, so this method can be
// called repeatedly and in any order with `u_full` and `cable_forces`.
constexpr auto results = method<PyCableStaticResults>(
    "results", Access::Shared,
    "The converged state as `welv.Results`: one case (index 0) with the displacements, the\n"
    "reactions (the cables' pulls included, global axes) and the bar forces. It is flagged\n"
    "non-superposable: combinations refuse it.",
    [](const PyCableStaticResults& r) { return PyResults(r.record.results); });

constexpr auto cable_forces = method<PyCableStaticResults>(
    "cable_forces", Access::Shared,
    "One tuple per cable in model order: `(cable_id, f1, f2, h, t1, t2, regime, taut_series)`,\n"
    "`f1` and `f2` the forces `(fx, fy, fz)` the cable exerts on its first and second anchor\n"
    "(global axes), `h` its horizontal tension, `t1` and `t2` its end tensions, `regime`\n"
    "\"exact\", `taut_series` whether its state was evaluated by the taut-limit series.",
    [](const PyCableStaticResults& r) { return cable_force_tuples(r.record.cable_forces); });

}  // namespace

std::vector<CableForceTuple> cable_force_tuples(
    const std::vector<welv_analysis::cables::CableForceRecord>& records) {
  std::vector<CableForceTuple> out;
  out.reserve(records.size());
  for (const welv_analysis::cables::CableForceRecord& c : records) {
    // The arguments follow the order of `CableForceTuple` and of the `cable_forces` docstring.
    // `h`, `t1` and `t2` are all doubles, as the two forces are both arrays, so a swap would
    // compile unnoticed. The regime is stored as a `string_view`, so its text has to outlive the
    // returned vector.
    out.emplace_back(c.cable, c.force1, c.force2, c.h, c.t1, c.t2,
                     welv_cable::regime_text(c.regime), c.taut_series);
  }
  return out;
}

std::span<const PyMethodDef> model_cable_methods() {
  // The array is static because the returned span only points at it. It needs no null row at the
  // end, since the span carries its length. A further model method defined here becomes reachable
  // through this list only once it is added.
  static const PyMethodDef methods[] = {
      method_def<solve_cable_static>(),
      method_def<solve_cable_static_about>(),
  };
  return methods;
}

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyCableStaticResults>() {
  // CPython keeps pointers to these tables instead of copying them, so they must live as long as
  // the type, hence `static`. It finds the end by the null name in the last row, which has to stay
  // last.
  static PyMethodDef methods[] = {
      method_def<welv::u_full>(),
      method_def<welv::results>(),
      method_def<welv::cable_forces>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getset[] = {
      getter_def<welv::iterations>(),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static PyTypeObject* type = nullptr;
  // The class is built on the first call and the same pointer is returned afterwards, so all
  // objects share one type. If the creation throws, `type` stays null and the next call tries
  // again.
  if (type == nullptr) {
    type = make_class<welv::PyCableStaticResults>(
        "A converged equilibrium of the frame with its exact catenary cables, from\n"
        "`Model.solve_cable_static` or `solve_cable_static_about`: the single-case frame state,\n"
        "one force record per cable and the Newton iteration count. Nonlinear: its case cannot\n"
        "be combined.",
        nullptr, methods, getset);
  }
  return type;
}

}  // namespace welv::bind
