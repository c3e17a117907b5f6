// Model: saving the tangent of a solved static case or of a converged cable state; and the class
// TangentState that holds it. Each method reads the model and the results under shared access,
// judges its arguments, linearises the model's kept validated form (a snapshot's staged
// structure is validated afresh) and wraps the engine's tangent in a new object; an engine error
// becomes a ValueError behind the method's prefix.
#include "py/tangent_state.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/phasing/snapshot.hpp"
#include "io/snapshot_json.hpp"
#include "py/binding.hpp"
#include "py/cable_static.hpp"
#include "py/model.hpp"
#include "py/results.hpp"

namespace welv {

namespace {

using namespace welv::bind;
using welv_analysis::tangent::TangentState;
using welv_model::Id;

// ---- Model methods ----

constexpr auto tangent_of_case = method<PyModel>(
    "tangent_of_case", Access::Shared,
    "The saved tangent of a solved static case: the structure linearized at case `case` (0-based)\n"
    "of `results` (which must come from `solve()` on THIS model), for\n"
    "`modal_frequencies_on_state`, `modal_analysis_on_state`, `buckling_on_state` and\n"
    "`influence_line_about`. A `results` laid out for another model (other node count, other\n"
    "bars) is refused. Returns a `TangentState`.",
    [](const PyModel& m, const Shared<PyResults>& results,
       std::uint64_t case_index) -> PyTangentState {
      // One prefix for both steps, so that the user sees the same kind of message whether the
      // argument check or the linearisation refuses.
      constexpr const char* failed = "tangent snapshot failed: ";
      // Needs only the results and the index, not the model, so a bad index is refused before
      // `on_kept` is entered. The index is 0-based: of three cases, the last is 2.
      unwrap(TangentState::check_static_case_arguments(results->results, case_index), failed);
      return PyTangentState{unwrap(on_kept(m.validated, m.model,
                                           [&](const welv_model::ValidatedModel& vm) {
                                             // Whether `results` fits this model can be judged
                                             // only here, where both are at hand; the check above
                                             // did not see the model.
                                             return TangentState::of_static_case(
                                                 vm, results->results, case_index);
                                           }),
                                   failed)};
    },
    arg<Shared<PyResults>>("results"), arg<std::uint64_t>("case"));

constexpr auto tangent_of_snapshot_json = method<PyModel>(
    "tangent_of_snapshot_json", Access::Shared,
    "**Saved tangent of a phasing SAUVER snapshot**: parse the serialized snapshot\n"
    "(`Phasage.snapshot_json(label)`) and linearize the staged structure it describes — the\n"
    "active working model with any `modify_section` rebinding applied. The model must\n"
    "be the one the snapshot was taken on (fingerprint gate); snapshots carrying open hinges,\n"
    "`replace_support` overrides or ACTIVE cables raise `ValueError`.",
    [](const PyModel& m, std::string_view snapshot_json) -> PyTangentState {
      // The text is parsed in full before the model is looked at, so malformed input is reported
      // as a parse failure and not as a mismatch with the model.
      auto read = welv_io::snapshot_from_json(snapshot_json);
      // Handled by hand and not by `unwrap`, because the reader has its own error type with its
      // own `to_string` in `welv_io`.
      if (!read) {
        raise_value_error(
            fmt::format("snapshot parse failed: {}", welv_io::to_string(read.error())));
      }
      // Takes the plain model and not the kept validated form, which describes the whole model and
      // not the staged structure. Only the first part of what the reader returns is used.
      return PyTangentState{unwrap(TangentState::of_phasing_snapshot(m.model, read->first),
                                   "staged tangent failed: ")};
    },
    arg<std::string_view>("snapshot_json"));

constexpr auto tangent_of_cable_state = method<PyModel>(
    "tangent_of_cable_state", Access::Shared,
    "The cable-aware saved tangent of a converged `CableStaticResults` of this model: the frame\n"
    "stiffness plus the tangent of every cable at the converged geometry, for the operations\n"
    "about a cable state. The model must be the one the state was solved on (fingerprint gate)\n"
    "and must carry cable elements. Returns a `TangentState` whose `source` is\n"
    "\"cable_state:<id>\".",
    [](const PyModel& m, const Shared<PyCableStaticResults>& results) -> PyTangentState {
      // The catenary options of cable statics: the state is re-evaluated as it was solved.
      const welv_cable::CatenaryOptions catenary{};
      // Called on the spot, so that an error of the argument check and one of the linearisation
      // end up in the same `tangent` and are treated once below. The return type is written out
      // because the two return statements have different types.
      auto tangent = [&]() -> std::expected<TangentState, welv_analysis::AnalysisError> {
        // The check yields no value that is needed later, so `ok` lives only in this statement;
        // the error is moved out of it before it goes.
        if (auto ok = TangentState::check_cable_state_arguments(m.model, results->record); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
        // Reached only with accepted arguments. The lambda borrows `results` and `catenary`, both
        // of which outlive the call.
        return on_kept(m.validated, m.model, [&](const welv_model::ValidatedModel& vm) {
          return TangentState::of_cable_state(vm, results->record, catenary);
        });
      }();
      // The order of the tests matters: `tangent.error()` may be read only when there is no value,
      // which the first test ensures. A mismatch with an empty `accepted_by` has nothing to add,
      // so it falls through to the plain `unwrap` below.
      if (!tangent && !results->accepted_by.empty() &&
          std::holds_alternative<welv_analysis::AnalysisError::StructuralFingerprintMismatch>(
              tangent.error().kind)) {
        // The refusal stands (the tangent would be taken on a structure the state does not
        // belong to); the note says which model the state belongs to.
        Raise raise{PyExc_ValueError, "cable tangent failed: " + error_text(tangent.error())};
        // Fills the exception from the engine error, as this branch bypasses `unwrap`. The prefix
        // is written out twice, here and in the last return; keep the two alike, so that the note
        // is the only visible difference.
        add_context(tangent.error(), raise);
        // Copied, not moved: the results object is held under shared access and must keep its text
        // for later calls.
        raise.notes.push_back(results->accepted_by);
        throw raise;
      }
      // Reached with a tangent or with an error the branch above did not take; `unwrap` returns
      // the one and raises the other.
      return PyTangentState{unwrap(std::move(tangent), "cable tangent failed: ")};
    },
    arg<Shared<PyCableStaticResults>>("results"));

// ---- TangentState ----

constexpr auto source = property<PyTangentState>(
    "source", Access::Shared,
    "Origin of the linearization point: `\"static_case:<id>\"`, `\"etat:<label>\"` or\n"
    "`\"cable_state:<id>\"` (the cable-aware coupled tangent).",
    [](const PyTangentState& t) { return welv_analysis::tangent::to_string(t.tangent.provenance); });

// Reports the stored flag and judges nothing: a tangent can exist with the value false, and the
// refusal is left to the methods that use it.
constexpr auto converged = property<PyTangentState>(
    "converged", Access::Shared,
    "Whether the linearization state is a converged equilibrium (consumers reject otherwise).",
    [](const PyTangentState& t) { return t.tangent.converged; });

constexpr auto regularized = property<PyTangentState>(
    "regularized", Access::Shared,
    "Whether a numerical regularization was still active in the saved tangent.",
    [](const PyTangentState& t) { return t.tangent.regularized; });

constexpr auto active_bars = property<PyTangentState>(
    "active_bars", Access::Shared,
    "Active bar ids of a staged tangent (`None` = the whole model).",
    [](const PyTangentState& t) -> std::optional<std::vector<Id>> {
      // No active set means that the tangent covers the whole model, which becomes `None`. An
      // active set without bars gives an empty list instead, so test the result with `is None` and
      // not for truth.
      if (!t.tangent.active_set) return std::nullopt;
      return t.tangent.active_set->active_bars;
    });

constexpr auto active_supports = property<PyTangentState>(
    "active_supports", Access::Shared,
    "Active support node ids of a staged tangent (`None` = the whole model).",
    [](const PyTangentState& t) -> std::optional<std::vector<Id>> {
      // Tests the same `active_set` as `active_bars`, so the two properties are `None` together or
      // lists together.
      if (!t.tangent.active_set) return std::nullopt;
      return t.tangent.active_set->active_supports;
    });

// The lambda's deduced return type is a value, so the getter works on a copy, and changing what
// Python receives leaves the saved tangent as it was.
constexpr auto section_overrides = property<PyTangentState>(
    "section_overrides", Access::Shared,
    "The `(bar, section)` `modify_section` rebindings carried by the tangent.",
    [](const PyTangentState& t) { return t.tangent.section_overrides; });

// The return type is spelled out so that the count has a fixed width for the conversion to Python,
// whatever integer type the engine uses.
constexpr auto n_free = property<PyTangentState>(
    "n_free", Access::Shared, "Free-DOF count of the saved operator.",
    [](const PyTangentState& t) -> std::uint64_t { return t.tangent.n_free(); });

}  // namespace

// Adds the three ways to obtain a `TangentState` to the Model class.
std::span<const PyMethodDef> model_tangent_methods() {
  // Static for the sake of the returned span, and without a null entry, as the span knows its
  // length.
  static const PyMethodDef methods[] = {
      method_def<tangent_of_case>(),
      method_def<tangent_of_snapshot_json>(),
      method_def<tangent_of_cable_state>(),
  };
  return methods;
}

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyTangentState>() {
  // Static because the type's getters keep pointing at these entries. The all-null entry ends the
  // array, which is passed on without a length.
  static PyGetSetDef getset[] = {
      getter_def<welv::source>(),
      getter_def<welv::converged>(),
      getter_def<welv::regularized>(),
      getter_def<welv::active_bars>(),
      getter_def<welv::active_supports>(),
      getter_def<welv::section_overrides>(),
      getter_def<welv::n_free>(),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  // Created once and shared by all tangents, so that a method taking a `TangentState` sees the
  // same type as the one that built it.
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    // The two null arguments are the new slot and the method table, which Stage fills in: this
    // class passes no constructor, and its objects are made by the Model methods above. It offers
    // properties only.
    type = make_class<welv::PyTangentState>(
        "**A saved tangent state** (`welv.TangentState`): the structure linearized "
        "at one\n"
        "state (a solved static case or a phasing SAUVER snapshot). Built by\n"
        "`Model.tangent_of_case` / `Model.tangent_of_snapshot_json`; consumed by\n"
        "`Model.modal_frequencies_on_state` / `modal_analysis_on_state` / `buckling_on_state` /\n"
        "`influence_line_about`. Consumers re-check the provenance gates (model fingerprint,\n"
        "convergence, regularization) on every call.",
        nullptr, nullptr, getset);
  }
  return type;
}

}  // namespace welv::bind
