// Model: co-rotational statics, second-order analysis and the critical multiplier by bisection;
// and the classes NonlinearResults and SecondOrderResults that hold what the first two return.
// Every method reads the model under shared access, builds the engine's option record (the
// values the signature does not expose are fixed here), runs the engine and wraps its record in
// a new object; an engine error becomes a ValueError behind the method's prefix. The binding
// checks no option value: the engine does, first.
#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "py/binding.hpp"
#include "py/model.hpp"
#include "py/nonlinear.hpp"
#include "py/results.hpp"
#include "py/state_accessors.hpp"

namespace welv {

namespace {

using namespace welv::bind;
using welv_analysis::nonlinear::NonlinearOptions;
using welv_analysis::nonlinear::SecondOrderOptions;

// A model defect met by a second-order entry point, as that entry point reports it.
welv_analysis::nonlinear::SecondOrderError as_second_order_error(welv_analysis::AnalysisError e) {
  using E = welv_analysis::nonlinear::SecondOrderError;
  // The inner braces make the Analysis alternative and the outer ones the error that holds it, so
  // a model defect travels as the same type as an engine error. solve_second_order and
  // buckling_lambda_bisection pass this function to on_kept for that conversion.
  return E{E::Analysis{std::move(e)}};
}

// ---- Model methods ----

constexpr auto solve_nonlinear = method<PyModel>(
    "solve_nonlinear", Access::Shared,
    "Geometrically nonlinear frame statics on a co-rotational 3D Timoshenko frame (the\n"
    "unchanged linear element in a frame that follows each bar): load-controlled full Newton with the consistent tangent,\n"
    "a backtracking line search and optional load substepping (`substeps` equal increments).\n"
    "Exactly one load case of nodal forces; prismatic bars, no releases (ART), no eccentricities\n"
    "(EXC), no Winkler soil, rigid un-rotated supports, no cables: anything else raises a typed\n"
    "`ValueError` naming what is not supported.\n"
    "Convergence is norm-discriminated: residual and energy norms, each with a relative\n"
    "tolerance and an optional absolute floor (`0.0` disables a floor). The residual is\n"
    "measured in a unit-free way, each force or moment over the square root of its DOF's\n"
    "diagonal stiffness, so that the same structure converges alike in N and m, N and mm or\n"
    "kN and m: `tol_rel` is relative to the largest load or internal force so measured, and\n"
    "`tol_abs` bounds the largest raw residual force or moment (the model's units). A full\n"
    "step that changes the answer by no more than its rounding has converged. Returns a\n"
    "`NonlinearResults`.",
    [](const PyModel& m, std::uint64_t max_iterations, double tol_rel, double tol_abs,
       double tol_energy_rel, double tol_energy_abs, std::uint64_t substeps,
       std::uint64_t max_backtracks) -> PyNonlinearResults {
      // The record is filled by position, so this order must follow the fields of
      // NonlinearOptions. Braces refuse a double variable in an integer field, but two exchanged
      // tolerances would still compile. With the defaults it is {30, 1e-10, 0.0, 1e-12, 0.0, 1,
      // 40, "substeps"}; the last entry is a fixed text, not an argument from Python.
      const NonlinearOptions options{max_iterations, tol_rel,        tol_abs,
                                     tol_energy_rel, tol_energy_abs, substeps,
                                     max_backtracks, "substeps"};
      namespace nl = welv_analysis::nonlinear;
      // One prefix serves both unwrap calls, so refused arguments and a failed solve read alike in
      // Python.
      constexpr const char* failed = "nonlinear analysis failed: ";
      // Runs on the plain model before on_kept, so what this check refuses is reported ahead of a
      // defect found there, and no solve starts on refused options.
      unwrap(nl::check_nonlinear_arguments(m.model, options), failed);
      // The first callable runs the engine on the vm it is handed; the second turns an
      // AnalysisError into a NonlinearError, so that unwrap meets a single error type. The options
      // are captured by reference, so the first callable may run only within this call.
      auto solved = on_kept(
          m.validated, m.model, [&](const auto& vm) { return nl::solve_nonlinear(vm, options); },
          [](welv_analysis::AnalysisError e) {
            return nl::NonlinearError{nl::NonlinearError::Analysis{std::move(e)}};
          });
      // unwrap throws on an error, so the result object is built only after a successful solve.
      return PyNonlinearResults{unwrap(std::move(solved), failed)};
    },
    arg<std::uint64_t>("max_iterations", 30), arg<double>("tol_rel", 1e-10),
    arg<double>("tol_abs", 0.0), arg<double>("tol_energy_rel", 1e-12),
    arg<double>("tol_energy_abs", 0.0), arg<std::uint64_t>("substeps", 1),
    arg<std::uint64_t>("max_backtracks", 40));

constexpr auto solve_second_order = method<PyModel>(
    "solve_second_order", Access::Shared,
    "Second-order (P-Delta) analysis of load case `case`: iterates `[K_e − KG(N(u))]·u = F` to\n"
    "the fixed point, with the geometric stiffness of the current axial-force field inside the\n"
    "factored tangent. Returns a `SecondOrderResults`: the single-case frame solution flagged\n"
    "non-superposable, plus the iteration trace. A load beyond the critical load of the current\n"
    "axial state raises `ValueError` (indefinite tangent), as do the composition guards (cables,\n"
    "DECOL, imposed support displacements) and a non-converged iteration. A bar's geometric\n"
    "stiffness takes its axial force at both ends (it varies along a bar under its own weight\n"
    "or an axial span load) and its released ends as its elastic stiffness condenses them. Rigid\n"
    "end offsets are taken: a link carries the whole force at its bar's end over its length, its\n"
    "geometric (P-Delta) part included, with the geometric stiffness of a rigid bar under the\n"
    "part of that force along it (the bar's axial force for a rigid zone along the bar, its end\n"
    "shear for a deck above its bearing line).\n"
    "Each iterate corrects the previous one by the tangent's solve of its residual, computed bar\n"
    "by bar from each bar's deformation (its geometric terms included) in twice the precision,\n"
    "so that a finely meshed member keeps the digits a linear solve of it keeps.\n"
    "An iterate has converged when its change is within `tol_rel_du` of itself and its residual\n"
    "within `tol_rel_res` of the loads (or of what rounding leaves), both measured unit-free\n"
    "(displacements times, forces and moments over, the square root of their DOF's diagonal\n"
    "stiffness); when its residual is so bounded and its change has stopped shrinking (the\n"
    "rounding noise of a very stiff member keeps the changes above `tol_rel_du`); or when the\n"
    "next would repeat it (a change at the rounding level, 0 included): a fine mesh or a stiff\n"
    "member is not refused for what its conditioning keeps above the tolerances.",
    [](const PyModel& m, std::uint64_t load_case, std::uint64_t max_iterations, double tol_rel_du,
       double tol_rel_res) -> PySecondOrderResults {
      // The last two values belong to the bisection: buckling_lambda_bisection puts lambda_tol_rel
      // and lambda_max in these places. Here they are constants equal to that method's defaults.
      // The tolerance on the change precedes the one on the residual, and since both are doubles
      // the compiler would not notice a swap.
      const SecondOrderOptions options{max_iterations, tol_rel_du, tol_rel_res, 1e-12, 1e12};
      namespace nl = welv_analysis::nonlinear;
      constexpr const char* failed = "second-order analysis failed: ";
      // The load case index goes into the check with the options, so the engine can refuse either
      // before on_kept is entered.
      unwrap(nl::check_second_order_arguments(m.model, load_case, options), failed);
      auto solved = on_kept(
          m.validated, m.model,
          [&](const auto& vm) { return nl::solve_second_order(vm, load_case, options); },
          as_second_order_error);
      return PySecondOrderResults{unwrap(std::move(solved), failed)};
    },
    arg<std::uint64_t>("case", 0), arg<std::uint64_t>("max_iterations", 30),
    arg<double>("tol_rel_du", 1e-12), arg<double>("tol_rel_res", 1e-10));

// Unlike the two methods above, this one returns a bare number: Python gets no displacement state,
// trace or iteration count along with the multiplier.
constexpr auto buckling_lambda_bisection = method<PyModel>(
    "buckling_lambda_bisection", Access::Shared,
    "Critical multiplier: the smallest `λ > 0` at which `K_e − KG(N_cte) − λ·KG(N_var)` loses\n"
    "positive-definiteness, located by bracket growth and bisection on the LDLT inertia flip.\n"
    "`var_case` is the variable load case and `cte_case` an optional constant (preload) case.\n"
    "With `cte_case=None` it is the first linear buckling multiplier of `var_case`; with a\n"
    "constant case, the two-state multiplier. A zero-axial variable case, an unstable constant\n"
    "state and a direction without a flip up to `lambda_max` raise `ValueError`.",
    [](const PyModel& m, std::uint64_t var_case, std::optional<std::uint64_t> cte_case,
       double lambda_tol_rel, double lambda_max) -> double {
      // The first three values are constants equal to the defaults of max_iterations, tol_rel_du
      // and tol_rel_res in solve_second_order; a change to those defaults does not reach this
      // line.
      const SecondOrderOptions options{30, 1e-12, 1e-10, lambda_tol_rel, lambda_max};
      std::optional<std::size_t> constant;
      // The test asks whether a case was given, not whether it is nonzero: cte_case=0 selects load
      // case 0 as the constant one, and None leaves constant empty.
      if (cte_case) constant = *cte_case;
      namespace nl = welv_analysis::nonlinear;
      constexpr const char* failed = "lambda-bisection failed: ";
      // The case indices are not passed to this check, so a refusal that concerns them can come
      // only from the engine call below.
      unwrap(nl::check_bisection_arguments(m.model, options), failed);
      auto lambda = on_kept(
          m.validated, m.model,
          [&](const auto& vm) {
            // The constant case goes first here, the reverse of the Python signature, where
            // var_case leads.
            return nl::buckling_lambda_bisection(vm, constant, var_case, options);
          },
          as_second_order_error);
      return unwrap(std::move(lambda), failed);
    },
    arg<std::uint64_t>("var_case", 0), opt<std::uint64_t>("cte_case"),
    arg<double>("lambda_tol_rel", 1e-12), arg<double>("lambda_max", 1e12).shown_as("1e12"));

// ---- NonlinearResults ----

struct NonlinearDocs {
  // type_object<PyNonlinearResults> passes NonlinearDocs as a template argument to the shared
  // accessors. The struct has static members only and serves as a type, so no object of it is
  // needed.
  static constexpr const char* node_disp =
      "Displacement component (`\"dx\"..\"rz\"`) of node `node`; the rotation entries are the\n"
      "total ROTATION-VECTOR components (equal to the linearized rotations at small\n"
      "displacement). Raises for an unknown node id or DOF name.";
  static constexpr const char* reaction =
      "Reaction component (`\"dx\"..\"rz\"`) of node `node` at the converged state (meaningful\n"
      "at blocked DOFs; the near-zero equilibrium residual elsewhere).";
  static constexpr const char* iterations = "Total Newton iterations over all substeps.";
  static constexpr const char* residual_trace =
      "The residual over the reference load after every Newton iteration, each force or moment\n"
      "over the square root of its DOF's diagonal stiffness (largest entry), all substeps\n"
      "concatenated (each substep also pushes its entry residual first).";
};

// The argument is a bar id, not a position in the list. The search is linear, so reading every bar
// through this method costs the square of their number.
constexpr auto bar_force_local = method<PyNonlinearResults>(
    "bar_force_local", Access::Shared,
    "Local element nodal forces of bar `bar` in the COROTATED frame (12 components, local\n"
    "DOF order; index 6 is the axial force N, tension-positive).",
    [](const PyNonlinearResults& r, std::int64_t bar) -> std::vector<double> {
      const auto& list = r.record.bar_forces_local;
      // The projection compares the bar member of each entry with the requested id and stops at
      // the first match.
      const auto it = std::ranges::find(list, bar, &welv_analysis::nonlinear::BarLocalForces::bar);
      // This has to come before the values are read, since end() refers to no entry. With an empty
      // list any id lands here.
      if (it == list.end()) raise_value_error(fmt::format("unknown bar {}", bar));
      // Two iterators in braces select the range constructor of the vector, as they are not
      // doubles. The caller gets a copy and cannot alter the record through it.
      return {it->values.begin(), it->values.end()};
    },
    arg<std::int64_t>("bar"));

constexpr auto bar_deformations = method<PyNonlinearResults>(
    "bar_deformations", Access::Shared,
    "Natural deformational DOFs of every bar, model order:\n"
    "`(bar_id, [ubar, s1x,s1y,s1z, s2x,s2y,s2z])`.",
    [](const PyNonlinearResults& r) {
      std::vector<std::tuple<std::int64_t, std::vector<double>>> out;
      out.reserve(r.record.bar_deformations.size());
      for (const welv_analysis::nonlinear::BarDeformations& d : r.record.bar_deformations) {
        // The values are copied into a vector of their own for each bar, in the record's order; a
        // record without bars gives an empty list.
        out.emplace_back(d.bar, std::vector<double>(d.values.begin(), d.values.end()));
      }
      return out;
    });

// ---- SecondOrderResults ----

constexpr auto results = method<PySecondOrderResults>(
    "results", Access::Shared,
    "Frame results (displacements / geometric-corrected reactions / bar forces) as\n"
    "`welv.Results` — a single case (index 0), flagged non-superposable (COMB rejects\n"
    "it: second-order regime).",
    [](const PySecondOrderResults& r) { return PyResults(r.record.results); });

constexpr auto second_order_iterations = property<PySecondOrderResults>(
    "iterations", Access::Shared,
    "Tangent factorizations performed (`0` ⇔ the axial field is identically zero and\n"
    "the result IS the linear solution, bit-identical to `solve()`'s).",
    [](const PySecondOrderResults& r) -> std::uint64_t { return r.record.iterations; });

// Without a trailing return type the lambda returns by value, so the caller receives a copy of the
// record's trace.
constexpr auto trace = method<PySecondOrderResults>(
    "trace", Access::Shared,
    "Per-iteration `(rel_du, rel_res)` convergence trace, `iterations` entries.",
    [](const PySecondOrderResults& r) { return r.record.trace; });

}  // namespace

// The span points into the static table, which therefore has to outlive the call. The span carries
// the length, 3, so the table has no closing null entry; adding one would make it count as a
// fourth method.
std::span<const PyMethodDef> model_nonlinear_methods() {
  static const PyMethodDef methods[] = {
      method_def<solve_nonlinear>(),
      method_def<solve_second_order>(),
      method_def<buckling_lambda_bisection>(),
  };
  return methods;
}

}  // namespace welv

namespace welv::bind {

// The first successful call builds the Python type and later calls return the same pointer. Python
// decides isinstance by type identity, so a second build would give a type to which earlier result
// objects do not belong.
template <>
PyTypeObject* type_object<welv::PyNonlinearResults>() {
  using welv::NonlinearDocs;
  using welv::PyNonlinearResults;
  // The table is static because CPython keeps pointers into it for as long as the type lives. The
  // entry of nulls marks its end; without it CPython would read past the array.
  static PyMethodDef methods[] = {
      method_def<welv::node_disp_method<PyNonlinearResults, NonlinearDocs>>(),
      method_def<welv::reaction_method<PyNonlinearResults, NonlinearDocs>>(),
      method_def<welv::bar_force_local>(),
      method_def<welv::bar_deformations>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getset[] = {
      getter_def<welv::iterations_property<PyNonlinearResults, NonlinearDocs>>(),
      getter_def<welv::residual_trace_property<PyNonlinearResults, NonlinearDocs>>(),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static PyTypeObject* type = nullptr;
  // If make_class throws, the assignment does not happen and type stays null, so the next call
  // tries again.
  if (type == nullptr) {
    type = make_class<PyNonlinearResults>(
        "Converged co-rotational equilibrium state from `Model.solve_nonlinear`. NONLINEAR:\n"
        "non-superposable by regime — there is deliberately no combination surface here.",
        nullptr, methods, getset);
  }
  return type;
}

// Keeps its own cached type, by the same build-once rule as the specialization for
// PyNonlinearResults.
template <>
PyTypeObject* type_object<welv::PySecondOrderResults>() {
  static PyMethodDef methods[] = {
      method_def<welv::results>(),
      method_def<welv::trace>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // These entries are read as attributes and those of the table above are called: r.iterations,
  // but r.trace() and r.results(). This table needs static storage and a closing null entry too.
  static PyGetSetDef getset[] = {
      getter_def<welv::second_order_iterations>(),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PySecondOrderResults>(
        "A converged second-order (P-Delta) state (`welv.SecondOrderResults`): the frame\n"
        "solution as a single-case `Results` plus the iteration trace.",
        nullptr, methods, getset);
  }
  return type;
}

}  // namespace welv::bind
