// Stage, Model.solve_staged_construction, and creep phasing of one held load case. A Stage only
// grows; its load methods build the same records as the LoadCase methods of the same names.
#include "py/stage.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/phasing/increment.hpp"
#include "analysis/static/result_sets.hpp"
#include "py/binding.hpp"
#include "py/concrete.hpp"
#include "py/loads.hpp"
#include "py/model.hpp"
#include "py/phasage.hpp"
#include "py/parse.hpp"
#include "py/results.hpp"

namespace welv {

namespace {

using namespace welv::bind;
namespace ph = welv_analysis::phasing;
using welv_analysis::StaticResults;
using Ids = std::vector<Id>;

// Takes the load by value and moves it into the record, so that a load just built by a maker is
// not copied. Loads of every kind share this one list, in call order.
void append_to_stage(PyStage& s, welv_model::Load load) {
  s.stage.loads.push_back(std::move(load));
}

// Binds a record maker `Mk` to `append_to_stage` at compile time. A load method of Stage then
// differs from its siblings only in its maker, its texts and its `load_params` list. The maker and
// the list must describe the same load, because the arguments parsed by the one feed the other.
template <auto Mk>
constexpr auto onto_stage = load_body<Mk, &append_to_stage, PyStage>;

// Adds at the end and keeps order and duplicates: [1, 2] followed by [2, 5] gives [1, 2, 2, 5],
// and an empty `ids` changes nothing. `ids` must not be `list` itself, since inserting a vector's
// own range into it is undefined.
void append_ids(Ids& list, const Ids& ids) { list.insert(list.end(), ids.begin(), ids.end()); }

// Takes no arguments and starts from a value-initialised record, which the methods below then
// fill. `type_object<PyStage>` at the end reads both the class text and the new slot from this
// object.
constexpr auto stage_new = constructor<PyStage>(
    "One construction stage of `Model.solve_staged_construction`: the bars and supports\n"
    "switched on and off at this stage and the loads applied as its increment. Every method\n"
    "appends; nothing is checked against a model until the stages are solved.",
    [] { return PyStage{}; });

// Exclusive access, as for each method of Stage, because the body changes the record that
// `solve_staged_construction` copies under shared access. A second call adds to the ids of the
// first and does not replace them.
constexpr auto activate_bars = method<PyStage>(
    "activate_bars", Access::Exclusive,
    "Bars cast at this stage, stress-free in the current geometry.",
    [](PyStage& s, const Ids& bars) { append_ids(s.stage.activate_bars, bars); },
    arg<Ids>("bars"));

// Removals have a list of their own. A bar named here and in `activate_bars` stays in both lists:
// nothing is cancelled out when the methods are called, and the order between the two kinds of
// call is not recorded.
constexpr auto deactivate_bars = method<PyStage>(
    "deactivate_bars", Access::Exclusive, "Bars removed at this stage.",
    [](PyStage& s, const Ids& bars) { append_ids(s.stage.deactivate_bars, bars); },
    arg<Ids>("bars"));

// The values are kept as given, so an id the model does not have raises nothing here; the earliest
// it can be refused is when the stages are solved.
constexpr auto activate_supports = method<PyStage>(
    "activate_supports", Access::Exclusive,
    "Supports (by node id) switched on at this stage, e.g. a prop installed.",
    [](PyStage& s, const Ids& nodes) { append_ids(s.stage.activate_supports, nodes); },
    arg<Ids>("nodes"));

constexpr auto deactivate_supports = method<PyStage>(
    "deactivate_supports", Access::Exclusive,
    "Supports (by node id) switched off at this stage, e.g. falsework removed: the reaction\n"
    "they carried is applied reversed to the remaining structure.",
    [](PyStage& s, const Ids& nodes) { append_ids(s.stage.deactivate_supports, nodes); },
    arg<Ids>("nodes"));

// From here to `bar_concentrated` each method is the same pipeline: the arguments parsed by its
// `load_params` entry go to its maker, and the resulting record goes to `append_to_stage`. To add
// a load kind, supply the maker and the parameter list, and enter the method in the table of
// `type_object<PyStage>`, without which Python does not see it.
constexpr auto nodal_force =
    method<PyStage>("nodal_force", Access::Exclusive, "Nodal force/moment (global frame).",
                    onto_stage<&mk_nodal_force>, load_params::nodal_force);
constexpr auto bar_uniform =
    method<PyStage>("bar_uniform", Access::Exclusive, "Uniformly distributed bar load.",
                    onto_stage<&mk_bar_uniform>, load_params::bar_uniform);
constexpr auto bar_linear =
    method<PyStage>("bar_linear", Access::Exclusive, "Linearly varying bar load.",
                    onto_stage<&mk_bar_linear>, load_params::bar_linear);
constexpr auto bar_parabolic =
    method<PyStage>("bar_parabolic", Access::Exclusive, "Parabolically varying bar load.",
                    onto_stage<&mk_bar_parabolic>, load_params::bar_parabolic);
constexpr auto imposed_strain =
    method<PyStage>("imposed_strain", Access::Exclusive, "Uniform imposed strain on a bar.",
                    onto_stage<&mk_imposed_strain>, load_params::imposed_strain);
constexpr auto imposed_strain_linear = method<PyStage>(
    "imposed_strain_linear", Access::Exclusive,
    "Linearly varying imposed strain on a bar over the relative segment [x1, x2].",
    onto_stage<&mk_imposed_strain_linear>, load_params::imposed_strain_linear);
constexpr auto dislocation = method<PyStage>(
    "dislocation", Access::Exclusive, "Concentrated dislocation at relative abscissa `at`.",
    onto_stage<&mk_dislocation>, load_params::dislocation);
constexpr auto shear_dislocation = method<PyStage>(
    "shear_dislocation", Access::Exclusive, "Transverse slip at relative abscissa `at`.",
    onto_stage<&mk_shear_dislocation>, load_params::shear_dislocation);
constexpr auto support_disp = method<PyStage>(
    "support_disp", Access::Exclusive,
    "Imposed support displacement at a node; `None` or omitted: not prescribed.",
    onto_stage<&mk_support_disp>, load_params::support_disp);
constexpr auto thermal =
    method<PyStage>("thermal", Access::Exclusive, "Thermal load on a bar.",
                    onto_stage<&mk_thermal>, load_params::thermal);
constexpr auto self_weight = method<PyStage>(
    "self_weight", Access::Exclusive, "Self-weight of the active bars, gravity (gx, gy, gz).",
    onto_stage<&mk_self_weight>, load_params::self_weight);
constexpr auto bar_concentrated = method<PyStage>(
    "bar_concentrated", Access::Exclusive,
    "Concentrated force at relative abscissa `at` on a bar.", onto_stage<&mk_bar_concentrated>,
    load_params::bar_concentrated);

// ---- Model methods ----

PyResults wrap_states(const welv_model::Model& model, std::vector<welv_analysis::CaseResult> s) {
  // Common exit of the three solve methods. It consumes `s` and lays the states out for `model`,
  // which must therefore be the model they were solved on. The order of `s` is the order of the
  // cases.
  return staged_results(StaticResults::from_snapshots(model, std::move(s)));
}

constexpr auto solve_staged_construction = method<PyModel>(
    "solve_staged_construction", Access::Shared,
    "Solve `stages` in order, each as one linear increment on the bars and supports active at\n"
    "that stage (supports switched off spring back; nodes no active bar reaches are clamped), and\n"
    "return a `Results` whose case i is the accumulated state after stage i (case id -1,\n"
    "non-superposable). A failure names its stage (`event_index`, `event_kind` \"stage\").",
    [](const PyModel& m, const std::vector<Shared<PyStage>>& stages) -> PyResults {
      // Refused before the stages are copied.
      if (auto e = ph::entries_fault("stages", stages.size())) {
        // Does not return: it throws, so the copy below is not reached with a refused number of
        // stages.
        raise_value_error("staged construction failed: " + welv_analysis::to_string(*e));
      }
      // The engine takes one contiguous list of records, while the argument holds handles to
      // separate Python objects, hence the copy. The number of stages is known and already
      // accepted, so one reservation is enough.
      std::vector<ph::Stage> records;
      records.reserve(stages.size());
      for (const auto& s : stages) records.push_back(s->stage);
      constexpr const char* failed = "staged construction failed: ";
      // Judged on the plain model before `on_kept` is entered, so a fault in the stages is
      // reported ahead of a defect of the model.
      unwrap(ph::check_staged_construction_arguments(m.model, records), failed);
      // The lambda borrows `records`, which outlives the call. The outcome stays wrapped here, and
      // its error is turned into an exception by `unwrap` below, behind the same prefix as the
      // argument check.
      auto states = on_kept(m.validated, m.model, [&](const auto& vm) {
        return ph::solve_staged_construction(vm, records);
      });
      return wrap_states(m.model, unwrap(std::move(states), failed));
    },
    arg<std::vector<Shared<PyStage>>>("stages"));

constexpr auto solve_creep_phasing = method<PyModel>(
    "solve_creep_phasing", Access::Shared,
    "Hold load case `case` (0-based), loaded at age `t0` days, while the concrete of `concrete`\n"
    "creeps and shrinks over `dates` (days). Returns a `Results` whose case i is the state at\n"
    "`dates[i]`. `kernel` selects the creep integrator, as in `solve_phasage`: \"one_shot\" (the\n"
    "default: one creep-and-shrinkage increment on the whole model per date, the dates taken\n"
    "in the given order; the rate-of-creep method, for preliminary figures), \"volterra\" or\n"
    "\"kelvin_chain\" (hereditary: the case runs as a timeline that activates every bar and\n"
    "support at `t0`, and each date advances it as a `date` event does; the dates must not go\n"
    "back, nor come before `t0`). Take final figures from a hereditary kernel: where creep\n"
    "moves forces (bars of another material, springs, restrained shrinkage), the one-shot\n"
    "kernel overstates the move (see the README's limits).",
    [](const PyModel& m, const Shared<PyConcrete>& concrete, double t0,
       const std::vector<double>& dates, std::uint64_t case_index,
       std::string_view kernel) -> PyResults {
      // Parsed first, because both the check and the solve need the kernel, and with the
      // concrete's law, on which the parsed kernel may depend. The call is not given the `failed`
      // prefix used below.
      const ph::CreepKernel k = parse_kernel(kernel, concrete->law);
      constexpr const char* failed = "creep phasing failed: ";
      // Covers the law, the dates, `t0` and the kernel. `case_index` is not passed here, so a
      // fault in it can surface only from the solve call.
      unwrap(ph::check_creep_phasing_arguments(m.model, concrete->law, dates, t0, k), failed);
      auto out = on_kept(m.validated, m.model, [&](const auto& vm) {
        return ph::solve_creep_phasing(vm, concrete->law, dates, case_index, t0, k);
      });
      // Only the `states` of the engine's record reach Python; the rest of the record is dropped
      // here.
      return wrap_states(m.model, unwrap(std::move(out), failed).states);
    },
    arg<Shared<PyConcrete>>("concrete"), arg<double>("t0"), arg<std::vector<double>>("dates"),
    arg<std::uint64_t>("case", 0), arg<std::string_view>("kernel", "one_shot"));

constexpr auto solve_creep_phasing_auto = method<PyModel>(
    "solve_creep_phasing_auto", Access::Shared,
    "`solve_creep_phasing` over dates generated from `t0` to `t_end`: \"construction\" cuts the\n"
    "span into equal steps of at most 8 days; \"aging\" steps by `d0` four times, then by twice\n"
    "that four times, and so on. Both end exactly at `t_end`. `kernel` is that of\n"
    "`solve_creep_phasing` (\"one_shot\", the default, \"volterra\" or \"kelvin_chain\"): take\n"
    "final figures from a hereditary kernel.",
    [](const PyModel& m, const Shared<PyConcrete>& concrete, double t0, double t_end,
       std::string_view scheme, double d0, std::uint64_t case_index,
       std::string_view kernel) -> PyResults {
      // Makes the scheme name insensitive to ASCII case: "Aging" is compared as "aging". The error
      // message below quotes this lowered form, not the caller's spelling.
      const std::string s = ascii_lower(scheme);
      // The initial value is a placeholder: each branch below either sets `which` or throws, so it
      // does not reach the engine by default.
      ph::DateScheme which{};
      if (s == "construction") {
        which = ph::DateScheme::Construction;
      } else if (s == "aging") {
        // With the default `d0` of 1 and `t0` = 28, the documented rule gives 29, 30, 31, 32, then
        // 34, 36, 38, 40, then steps of 4, as far as `t_end` allows.
        which = ph::DateScheme::Aging;
      } else {
        raise_value_error(
            fmt::format("date scheme must be 'construction' or 'aging', got '{}'", s));
      }
      const ph::CreepKernel k = parse_kernel(kernel, concrete->law);
      constexpr const char* failed = "creep phasing failed: ";
      // The entry makes the dates and judges them before its work; a model's defect is reported
      // after those refusals, so that the dates are made once on a sound model.
      auto out = on_kept(
          m.validated, m.model,
          [&](const auto& vm) {
            // No separate check precedes this call, unlike in `solve_creep_phasing`: the refusals
            // of a sound model's arguments come out of the entry itself and are raised by the
            // `unwrap` below.
            return ph::solve_creep_phasing_auto(vm, concrete->law, which, case_index, t0, t_end,
                                                d0, k);
          },
          check_then_defect([&] {
            // Serves the path on which the model has a defect, so it works on the plain `m.model`.
            // Keep its arguments in step with the call above; otherwise the same bad argument
            // would be refused on a sound model and passed over on a defective one.
            return ph::check_creep_phasing_auto_arguments(m.model, concrete->law, which, t0,
                                                          t_end, d0, k);
          }));
      return wrap_states(m.model, unwrap(std::move(out), failed).states);
    },
    arg<Shared<PyConcrete>>("concrete"), arg<double>("t0"), arg<double>("t_end"),
    arg<std::string_view>("scheme", "construction"), arg<double>("d0", 1.0),
    arg<std::uint64_t>("case", 0), arg<std::string_view>("kernel", "one_shot"));

}  // namespace

// Gives the Model class its share of the method table. A method defined above becomes visible in
// Python only through an entry here.
std::span<const PyMethodDef> model_stage_methods() {
  // Static, so that the returned span stays valid after the call. There is no null entry at the
  // end, because the span carries its length; code that hands the entries to Python as a
  // `PyMethodDef` array must add the terminator.
  static const PyMethodDef methods[] = {
      method_def<solve_staged_construction>(),
      method_def<solve_creep_phasing>(),
      method_def<solve_creep_phasing_auto>(),
  };
  return methods;
}

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyStage>() {
  // Static because Python keeps pointers to these entries for the life of the type. Here the null
  // entry is required: this array is passed as a bare pointer, and the terminator is what marks
  // its end.
  static PyMethodDef methods[] = {
      method_def<welv::activate_bars>(),     method_def<welv::deactivate_bars>(),
      method_def<welv::activate_supports>(), method_def<welv::deactivate_supports>(),
      method_def<welv::nodal_force>(),       method_def<welv::bar_uniform>(),
      method_def<welv::bar_linear>(),        method_def<welv::bar_parabolic>(),
      method_def<welv::imposed_strain>(),    method_def<welv::imposed_strain_linear>(),
      method_def<welv::dislocation>(),       method_def<welv::shear_dislocation>(),
      method_def<welv::support_disp>(),      method_def<welv::thermal>(),
      method_def<welv::self_weight>(),       method_def<welv::bar_concentrated>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // Built on the first call and then reused, so that all Stage objects share one type; a second
  // `make_class` would give a distinct type that type checks tell apart. The pointer has no lock
  // of its own, so calls must be serialised, as they are under the interpreter lock.
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyStage>(doc_of<welv::stage_new>(), new_slot<welv::stage_new>(),
                                     methods);
  }
  return type;
}

}  // namespace welv::bind
