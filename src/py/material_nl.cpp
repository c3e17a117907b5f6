// Model: the fibre-bar builders and the material-nonlinear analysis; and the class
// MaterialNlResults that holds what the analysis returns. The builders store their records on the
// model as given (the analysis checks them); the analysis reads the model under shared access
// with fixed inner section and element options, judges its arguments, then runs on the model's
// kept validated form, and its error becomes a ValueError behind the method's prefix.
#include "py/material_nl.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fiber/fiber_bar_spec.hpp"
#include "py/binding.hpp"
#include "py/fiber.hpp"
#include "py/model.hpp"
#include "py/state_accessors.hpp"

namespace welv {

namespace {

using namespace welv::bind;
using welv_fiber::FiberBarSpec;
using welv_analysis::nonlinear::MaterialNlOptions;

// Exclusive access because the call changes the model. Each call appends a new record and replaces
// none, even for a bar that already has one.
constexpr auto add_fiber_bar = method<PyModel>(
    "add_fiber_bar", Access::Exclusive,
    "Promote bar `bar` to a force-based fibre element: fibres `(y, z, area, law_index)` in the\n"
    "bar's local section axes, the `AmbientLaw` list they index, and `points` Gauss-Lobatto\n"
    "stations along the bar. Nothing is checked here: `solve_material_nl` validates.",
    [](PyModel& m, std::int64_t bar, std::vector<FiberTuple> fibers, LawList laws,
       std::uint64_t points) {
      // The record carries its own fibres and laws, so a `law_index` refers to the list given in
      // this same call, not to one shared across bars. `GaussLobatto` marks the record as
      // distributed, where `add_fiber_hinge` uses `Concentrated`.
      m.model.fiber_bars.push_back(
          FiberBarSpec{welv_fiber::GaussLobatto{points}, fibers_of(fibers), laws_of(laws), bar});
    },
    arg<std::int64_t>("bar"), arg<std::vector<FiberTuple>>("fibers"), arg<LawList>("laws"),
    arg<std::uint64_t>("points", 5));

constexpr auto add_fiber_hinge = method<PyModel>(
    "add_fiber_hinge", Access::Exclusive,
    "Give bar `bar` one concentrated fibre hinge at relative abscissa `xi`, of length\n"
    "`hinge_length`: fibres `(y, z, area, law_index)` and the `AmbientLaw` list they index.\n"
    "Nothing is checked here: `solve_material_nl` validates.",
    [](PyModel& m, std::int64_t bar, std::vector<FiberTuple> fibers, LawList laws,
       double hinge_length, double xi) {
      // `Concentrated` takes the abscissa first and the length second, the reverse of the Python
      // arguments, where `xi` comes last because it has a default. Both are doubles, so a swap
      // would compile and exchange position with length.
      m.model.fiber_bars.push_back(FiberBarSpec{welv_fiber::Concentrated{xi, hinge_length},
                                                fibers_of(fibers), laws_of(laws), bar});
    },
    arg<std::int64_t>("bar"), arg<std::vector<FiberTuple>>("fibers"), arg<LawList>("laws"),
    arg<double>("hinge_length"), arg<double>("xi", 0.5));

constexpr auto solve_material_nl = method<PyModel>(
    "solve_material_nl", Access::Shared,
    "Material-nonlinear frame statics: a small-displacement Newton iteration with the "
    "force-based\nfibre element state determination inside (the Neuenhofer-Filippou 1997 "
    "flexibility formulation),\nGauss-Lobatto fibre stations or concentrated hinges per "
    "`add_fiber_bar` / `add_fiber_hinge`; bars\nwithout a fibre spec stay linear. Exactly one "
    "load case of nodal forces, rigid un-rotated supports\nand no cables; fibre bars prismatic "
    "without ART, EXC or Winkler. Co-rotational composition and\nphasing entry are rejected with "
    "typed `ValueError`s naming the lift.\nAn increment that does not converge is halved "
    "from the last equilibrium, down to 1/1024 of a\nsubstep; a load beyond the collapse mechanism "
    "then raises the typed NotConverged error naming\nthe last load factor in equilibrium: "
    "force-based equilibrium is exact, so the plastic base\nmoment is never exceeded. `substeps`, "
    "`max_iterations` and `max_backtracks` are at most 1000000,\n10000 and 2000. Returns a "
    "`MaterialNlResults`.",
    [](const PyModel& m, std::uint64_t max_iterations, double tol_rel, double tol_abs,
       std::uint64_t substeps, std::uint64_t max_backtracks) -> PyMaterialNlResults {
      // Just these five settings come from the caller; the other members of the options keep their
      // defaults.
      MaterialNlOptions o;
      o.max_iterations = max_iterations;
      o.tol_rel = tol_rel;
      o.tol_abs = tol_abs;
      o.substeps = substeps;
      o.max_backtracks = max_backtracks;
      namespace nl = welv_analysis::nonlinear;
      constexpr const char* failed = "material-NL analysis failed: ";
      // Runs before `on_kept`, so that a bad argument is reported without first validating the
      // whole model. It shares the prefix with the solve, and the caller sees one form of message
      // for both.
      unwrap(nl::check_material_nl_arguments(m.model, o), failed);
      // `on_kept` receives the slot of the validated form together with the model, runs the first
      // callable on that form, and uses the second to translate a failure of the validation
      // itself.
      auto solved = on_kept(
          m.validated, m.model, [&](const auto& vm) { return nl::solve_material_nl(vm, o); },
          [](welv_analysis::AnalysisError e) {
            // Wraps the validation's error in the solver's error type. Both ways of failing then
            // end in the same expected type, and the single `unwrap` below can handle them.
            return nl::MaterialNlError{nl::MaterialNlError::Analysis{std::move(e)}};
          });
      // The record is moved into the Python object, which makes the results independent of later
      // changes to the model.
      return PyMaterialNlResults{unwrap(std::move(solved), failed)};
    },
    arg<std::uint64_t>("max_iterations", 60), arg<double>("tol_rel", 1e-10),
    arg<double>("tol_abs", 0.0), arg<std::uint64_t>("substeps", 1),
    arg<std::uint64_t>("max_backtracks", 40));

// Texts handed as a template argument to the accessors that result classes share
// (`node_disp_method`, `reaction_method` and the two properties). The accessors find them by
// member name, so these names must stay as they are.
struct MaterialNlDocs {
  static constexpr const char* node_disp =
      "Displacement component (`\"dx\"..\"rz\"`) of node `node`.";
  static constexpr const char* reaction =
      "Reaction component (`\"dx\"..\"rz\"`) of node `node` at the converged state (meaningful\n"
      "at blocked DOFs).";
  static constexpr const char* iterations = "Total Newton iterations over all substeps.";
  // The trace is therefore longer than `iterations`: two substeps that converge without halving
  // after 3 and 4 iterations give 7 iterations but 9 entries, one entry residual for each substep.
  static constexpr const char* residual_trace =
      "The residual over the reference load after every Newton iteration, each force or moment\n"
      "over the square root of its DOF's diagonal stiffness (largest entry; each converged\n"
      "increment, a substep or a part of one, pushes its entry residual first).";
};

// Looks up a list of (bar id, value) pairs by linear search; the first match wins. The returned
// reference points into the results' record, so callers copy what they hand to Python.
template <class List>
const auto& fiber_bar_entry(const List& list, std::int64_t bar) {
  const auto it = std::ranges::find_if(list, [&](const auto& e) { return e.first == bar; });
  // Has to leave by exception, since the next line dereferences the iterator. A bar that is in the
  // model but has no entry in this list ends here too.
  if (it == list.end()) raise_value_error(fmt::format("unknown fiber bar {}", bar));
  return it->second;
}

// With Mz1 = 10 and Mz2 = 30 the diagram starts at -10, crosses zero at xi = 0.25 (-7.5 + 7.5) and
// ends at +30: the two end moments enter with opposite signs.
constexpr auto bar_basic_force = method<PyMaterialNlResults>(
    "bar_basic_force", Access::Shared,
    "Basic forces `[N, T, Mz1, Mz2, My1, My2]` of fiber bar `bar` (force-based natural\n"
    "system; the internal moment diagram is `Mz_sec(xi) = -Mz1*(1-xi) + Mz2*xi`).",
    [](const PyMaterialNlResults& r, std::int64_t bar) {
      const auto& q = fiber_bar_entry(r.record.basic_forces, bar);
      // Copied into a vector so that Python receives a list of its own, detached from the record.
      return std::vector<double>(q.begin(), q.end());
    },
    arg<std::int64_t>("bar"));

using StationTuple = std::tuple<double, std::tuple<double, double, double>,
                                std::tuple<double, double, double>>;

constexpr auto bar_section_states = method<PyMaterialNlResults>(
    "bar_section_states", Access::Shared,
    "Per-station section states of fiber bar `bar`:\n"
    "`(xi, (eps0, theta_y, theta_z), (n, mz_sigma, my_sigma))` ascending xi.",
    [](const PyMaterialNlResults& r, std::int64_t bar) {
      std::vector<StationTuple> out;
      // The stations come out in the order in which the record stores them. Nothing is sorted
      // here, so the ascending `xi` of the doc string rests on that order.
      for (const auto& s : fiber_bar_entry(r.record.section_states, bar)) {
        // Each stored state is a flat row: the abscissa at 0, the three deformations at 1 to 3,
        // the three section forces at 4 to 6. A change of that layout in the engine has to be
        // followed here, as the indices are all that ties the two together.
        out.emplace_back(s[0], std::tuple(s[1], s[2], s[3]), std::tuple(s[4], s[5], s[6]));
      }
      return out;
    },
    arg<std::int64_t>("bar"));

}  // namespace

std::span<const PyMethodDef> model_material_nl_methods() {
  // Static because the returned span only points at the array. It has no null entry at its end:
  // the span carries the length.
  static const PyMethodDef methods[] = {
      method_def<add_fiber_bar>(),
      method_def<add_fiber_hinge>(),
      method_def<solve_material_nl>(),
  };
  return methods;
}

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyMaterialNlResults>() {
  using welv::MaterialNlDocs;
  using welv::PyMaterialNlResults;
  // Static storage is needed, as CPython keeps pointers into the method and getset tables for the
  // life of the type. Unlike the span above, both tables must end with a null entry, which is how
  // CPython finds their end.
  static PyMethodDef methods[] = {
      method_def<welv::node_disp_method<PyMaterialNlResults, MaterialNlDocs>>(),
      method_def<welv::reaction_method<PyMaterialNlResults, MaterialNlDocs>>(),
      method_def<welv::bar_basic_force>(),
      method_def<welv::bar_section_states>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getset[] = {
      getter_def<welv::iterations_property<PyMaterialNlResults, MaterialNlDocs>>(),
      getter_def<welv::residual_trace_property<PyMaterialNlResults, MaterialNlDocs>>(),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static PyTypeObject* type = nullptr;
  // The class is built at the first call and every later call returns the same object, so all
  // results share one Python type. If the making fails, `type` stays null and the next call tries
  // again.
  if (type == nullptr) {
    type = make_class<PyMaterialNlResults>(
        "Converged material-NL equilibrium state from `Model.solve_material_nl`. NONLINEAR:\n"
        "non-superposable by regime — no combination surface.",
        nullptr, methods, getset);
  }
  return type;
}

}  // namespace welv::bind
