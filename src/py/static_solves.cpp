// Model: the static analyses. Each solve reads the model under shared access,
// runs its driver afresh on the model's kept validated form and hands the result
// set to a new Results, which does not refer back to the model.
#include "analysis/soil/plastic_soil.hpp"
#include "analysis/static/static_pipeline.hpp"
#include "analysis/static/uplift.hpp"
#include "py/binding.hpp"
#include "py/model.hpp"
#include "py/results.hpp"

namespace welv {

namespace {

using namespace welv::bind;

// The only solve here without an argument check of its own: it takes nothing beyond the model, so
// what can fail is the model's validation or the analysis, and both come out through the one
// `unwrap`.
constexpr auto solve = method<PyModel>(
    "solve", Access::Shared, "Run the linear-static analysis (factor once, solve all cases).",
    [](const PyModel& m) -> PyResults {
      // Reads from the inside out: `on_kept` supplies the validated model to the lambda, `unwrap`
      // raises an error behind the prefix or yields the result set, and `PyResults` takes that
      // over.
      return PyResults(unwrap(on_kept(m.validated, m.model,
                                      [](const auto& vm) { return welv_analysis::solve_static(vm); }),
                              "analysis failed: "));
    });

constexpr auto solve_uplift = method<PyModel>(
    "solve_uplift", Access::Shared,
    "Static analysis with **DECOL unilateral supports** (uplift) resolved by active-set "
    "iteration.",
    [](const PyModel& m) -> PyResults {
      constexpr const char* failed = "uplift analysis failed: ";
      // The `{}` stands for default options and must match the `{}` given to the solve below, so
      // that what is checked is what is run.
      unwrap(welv_analysis::check_uplift_arguments(m.model, {}), failed);
      // Kept in a local because the engine returns more than a result set; only its `results`
      // member is moved into the Python object.
      auto out = unwrap(on_kept(m.validated, m.model,
                                [](const auto& vm) {
                                  return welv_analysis::solve_static_uplift_plastic_capped(vm, {});
                                }),
                        failed);
      return PyResults(std::move(out.results));
    });

constexpr auto solve_plastic_soil = method<PyModel>(
    "solve_plastic_soil", Access::Shared,
    "Static analysis with **nonlinear Winkler soil** (no-tension / capped springs registered via\n"
    "`soil_spring`), resolved by Newton's method on the structure's sparse\n"
    "stiffness, the springs beyond their caps leaving the tangent (one numeric refactorisation\n"
    "per pass), however stiff the springs. The reaction at a spring is the soil's\n"
    "reaction, its cap where it yields, so that the reactions balance the loads (in `reaction`\n"
    "and the `press` table alike). A load the springs cannot carry within their caps (a\n"
    "mechanism that the load drives past them) is refused with a `ValueError` naming them.",
    [](const PyModel& m) -> PyResults {
      constexpr const char* failed = "plastic-soil analysis failed: ";
      // Runs before `on_kept`, so a fault in the springs is reported ahead of a defect of the
      // model.
      unwrap(welv_analysis::check_plastic_soil_arguments(m.model, m.model.soil_springs), failed);
      return PyResults(unwrap(on_kept(m.validated, m.model,
                                      [&](const auto& vm) {
                                        // The springs are passed beside the validated model, from
                                        // the same `m.model` the check has just read. Shared
                                        // access lasts for the whole method, so no method with
                                        // exclusive access can change them between the check and
                                        // the solve.
                                        return welv_analysis::solve_static_plastic_soil_capped(
                                            vm, m.model.soil_springs);
                                      }),
                              failed));
    });

constexpr auto solve_plastic_soil_bars = method<PyModel>(
    "solve_plastic_soil_bars", Access::Shared,
    "Static analysis with **distributed pseudo-plastic soil** along bars (caps registered\n"
    "via `bar_soil_plastic`), resolved by initial-stress (pseudo-load)\n"
    "iteration on the elastic stiffness.",
    [](const PyModel& m) -> PyResults {
      constexpr const char* failed = "distributed plastic-soil analysis failed: ";
      // Same order as in `solve_plastic_soil`, but with the caps of `bar_soil_caps` instead of the
      // point springs. The two lists are separate, and neither method passes the other's list to
      // its driver.
      unwrap(welv_analysis::check_plastic_soil_bars_arguments(m.model, m.model.bar_soil_caps),
             failed);
      return PyResults(unwrap(on_kept(m.validated, m.model,
                                      [&](const auto& vm) {
                                        return welv_analysis::solve_static_plastic_soil_bars_capped(
                                            vm, m.model.bar_soil_caps);
                                      }),
                              failed));
    });

}  // namespace

// Adds these solves to the Model class; a new solve must be entered in this table to be callable
// from Python.
std::span<const PyMethodDef> model_solve_methods() {
  // Static, so that the span outlives the call. It has no null terminator, since the span gives
  // the length.
  static const PyMethodDef methods[] = {
      method_def<solve>(),
      method_def<solve_uplift>(),
      method_def<solve_plastic_soil>(),
      method_def<solve_plastic_soil_bars>(),
  };
  return methods;
}

}  // namespace welv
