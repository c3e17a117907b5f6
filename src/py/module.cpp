// The module entry: multi-phase initialisation with one execution step that
// registers the module's names in registry order.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <iterator>
#include <vector>

#include "py/binding.hpp"
#include "py/blas_library.hpp"
#include "py/cable_end_forces.hpp"
#include "py/cable_phase_state.hpp"
#include "py/cable_functions.hpp"
#include "py/cable_static.hpp"
#include "py/carriageway.hpp"
#include "py/combination_rules.hpp"
#include "py/concrete.hpp"
#include "py/dynamics.hpp"
#include "py/fascicule61_functions.hpp"
#include "py/fiber.hpp"
#include "py/fire.hpp"
#include "py/form_finding.hpp"
#include "py/influence.hpp"
#include "py/isolation.hpp"
#include "py/load_case.hpp"
#include "py/mass_functions.hpp"
#include "py/material_nl.hpp"
#include "py/model.hpp"
#include "py/nonlinear.hpp"
#include "py/nonlinear_paths.hpp"
#include "py/phase_loads.hpp"
#include "py/stage.hpp"
#include "py/phasage.hpp"
#include "py/prestress_losses.hpp"
#include "py/railway_functions.hpp"
#include "py/reglage.hpp"
#include "py/report.hpp"
#include "py/result_tables.hpp"
#include "py/results.hpp"
#include "py/road_functions.hpp"
#include "py/script_functions.hpp"
#include "py/seismic_checks.hpp"
#include "py/tangent_state.hpp"
#include "py/tendon.hpp"
#include "py/thinwall.hpp"
#include "py/timeline.hpp"
#include "py/traffic_results.hpp"

namespace {

using namespace welv::bind;

// One name of the registry: how to make the object it is bound to.
struct Entry {
  // The name the object is bound to in the module, also listed in `__all__`. Only the pointer is
  // kept, so it must refer to text that lives as long as the program, as the literals and
  // descriptor names in the registry do.
  const char* name;
  PyObject* (*make)(PyObject* module);  // new reference, nullptr with an exception set
};

// `type_object` hands out its one pointer without giving up a reference, while `make` must return
// a reference the caller may drop. The added reference keeps the count right when `exec_module`
// releases its own; without it, each import would take one away from a type shared by all imports.
template <BindingClass T>
PyObject* make_class_object(PyObject*) {
  PyTypeObject* type = type_object<T>();
  // A null type is passed on as it is, with the exception left by the failed creation.
  return type == nullptr ? nullptr : Py_NewRef(reinterpret_cast<PyObject*>(type));
}

// Only the address of the maker is stored, so the registry can be a compile-time constant. The
// Python type itself is made when `exec_module` calls the maker, or earlier if other code asks for
// it first.
template <BindingClass T>
constexpr Entry class_entry() {
  return {ClassTraits<T>::name, &make_class_object<T>};
}

// The descriptor is a template argument taken by reference, so it must be an object with static
// storage, such as a namespace-level constant. Its `name` serves the registry too, which keeps the
// function's name written in one place.
template <const auto& D>
constexpr Entry function_entry() {
  return {D.name, &make_function<D>};
}

// Constants for scripts; nothing in the module reads them. Each import makes
// its own objects, so a script that changes the list changes only its copy.
PyObject* make_lm71_alpha_classes(PyObject*) {
  // The classification factors alpha of load model 71, in ascending order.
  static constexpr double alpha[] = {0.75, 0.83, 0.91, 1.0, 1.1, 1.21, 1.33, 1.46};
  return Conv<std::vector<double>>::to(std::vector<double>(std::begin(alpha), std::end(alpha)));
}

// As with the classes, the warning type is kept elsewhere and shared, so the registry gets a
// reference of its own to drop.
PyObject* make_accuracy_warning(PyObject*) {
  PyObject* type = accuracy_warning_type();
  return type == nullptr ? nullptr : Py_NewRef(type);
}

// The value is a template argument because `make` is a plain function pointer and can carry no
// data. `make_float<1.1>` and `make_float<1.4>` are thus two separate functions with the same
// signature.
template <double V>
PyObject* make_float(PyObject*) {
  return PyFloat_FromDouble(V);
}

// The registry, in its fixed order; names join as their classes and
// functions are built.
constexpr Entry registry[] = {
    class_entry<welv::PyModel>(),
    class_entry<welv::PyLoadCase>(),
    class_entry<welv::PyResults>(),
    class_entry<welv::PyResuTable>(),
    class_entry<welv::PyReport>(),
    class_entry<welv::PySection>(),
    class_entry<welv::PyReportRow>(),
    function_entry<welv::functions::require_citation>(),
    class_entry<welv::PyDuctilityCheck>(),
    class_entry<welv::PyResidualCheck>(),
    function_entry<welv::functions::jra_note>(),
    function_entry<welv::functions::ductility_demand>(),
    function_entry<welv::functions::residual_displacement>(),
    function_entry<welv::functions::residual_displacement_settled>(),
    function_entry<welv::functions::ductility_check>(),
    function_entry<welv::functions::residual_displacement_check>(),
    class_entry<welv::PyTangentState>(),
    class_entry<welv::PyInfluenceLine>(),
    class_entry<welv::PyInfluenceSurface>(),
    class_entry<welv::PyCarriageway>(),
    class_entry<welv::PyGoverningPlacement>(),
    class_entry<welv::PyLm3Placement>(),
    class_entry<welv::PyEnLm1Placement>(),
    function_entry<welv::functions::en_notional_lanes>(),
    class_entry<welv::PyModalResult>(),
    class_entry<welv::PySpectrum>(),
    class_entry<welv::PyConcrete>(),
    class_entry<welv::PyTendon>(),
    class_entry<welv::PyPassageProfile>(),
    class_entry<welv::PyStage>(),
    class_entry<welv::PyPhaseLoads>(),
    class_entry<welv::PyTimeline>(),
    class_entry<welv::PyPhasage>(),
    class_entry<welv::PyCablePhaseState>(),
    class_entry<welv::PyFormFindingResults>(),
    class_entry<welv::PyReglageResults>(),
    class_entry<welv::PyUelmResults>(),
    class_entry<welv::PyCamberResults>(),
    function_entry<welv::functions::uelm_stage1>(),
    function_entry<welv::functions::solve_yaml>(),
    function_entry<welv::functions::al_magnitude>(),
    function_entry<welv::functions::system_a_intensity>(),
    function_entry<welv::functions::coef_majoration_dynamique>(),
    function_entry<welv::functions::coef_bc>(),
    function_entry<welv::functions::coef_bt>(),
    function_entry<welv::functions::bc_truck>(),
    function_entry<welv::functions::bc_convoy>(),
    function_entry<welv::functions::bc_truck_wheels>(),
    function_entry<welv::functions::br_wheel>(),
    function_entry<welv::functions::bt_tandem>(),
    function_entry<welv::functions::bt_tandem_wheels>(),
    function_entry<welv::functions::mc80>(),
    function_entry<welv::functions::mc120>(),
    function_entry<welv::functions::psi_frequent>(),
    function_entry<welv::functions::me80>(),
    function_entry<welv::functions::me120>(),
    function_entry<welv::functions::convoi_d>(),
    function_entry<welv::functions::convoi_e>(),
    function_entry<welv::functions::convoi_type>(),
    function_entry<welv::functions::special_vehicle_pattern>(),
    function_entry<welv::functions::lm71_pattern>(),
    function_entry<welv::functions::sw0>(),
    function_entry<welv::functions::sw2>(),
    function_entry<welv::functions::unloaded_train>(),
    function_entry<welv::functions::phi2>(),
    function_entry<welv::functions::phi3>(),
    function_entry<welv::functions::dynamic_factor>(),
    function_entry<welv::functions::hslm_a>(),
    function_entry<welv::functions::hslm_a_params>(),
    function_entry<welv::functions::hslm_b>(),
    function_entry<welv::functions::hslm_b_nd>(),
    function_entry<welv::functions::hslm_resonance_sweep>(),
    {"LM71_ALPHA_CLASSES", &make_lm71_alpha_classes},
    {"EXCEPTIONAL_CONVOY_FACTOR", &make_float<1.1>},
    {"DELTA_CAP_THIRD_CLASS_DECK", &make_float<1.4>},
    function_entry<welv::functions::contrg_coeffs>(),
    function_entry<welv::functions::rayleigh_from_damping>(),
    function_entry<welv::functions::line_mass_lumped>(),
    function_entry<welv::functions::consistent_line_mass_block>(),
    function_entry<welv::functions::eccentric_point_mass>(),
    function_entry<welv::functions::nodal_mass_from_lower>(),
    function_entry<welv::functions::strain_energy_damping>(),
    function_entry<welv::functions::modal_strain_energy>(),
    function_entry<welv::functions::rayleigh_modal_ratio>(),
    function_entry<welv::functions::srss>(),
    function_entry<welv::functions::cqc>(),
    function_entry<welv::functions::combine_ten_percent>(),
    function_entry<welv::functions::combine_double_sum>(),
    function_entry<welv::functions::combine_directional_srss>(),
    function_entry<welv::functions::combine_directional_30pct>(),
    function_entry<welv::functions::courbon_coefficient>(),
    function_entry<welv::functions::ec2_relaxation>(),
    function_entry<welv::functions::friction_force>(),
    function_entry<welv::functions::anchorage_setback>(),
    function_entry<welv::functions::anchorage_setback_bounded>(),
    function_entry<welv::functions::anchorage_setback_double_end>(),
    function_entry<welv::functions::elastic_shortening_loss>(),
    function_entry<welv::functions::deferred_loss>(),
    class_entry<welv::PyCableEndForces>(),
    class_entry<welv::PyCableStaticResults>(),
    class_entry<welv::PyNonlinearResults>(),
    class_entry<welv::PySecondOrderResults>(),
    class_entry<welv::PyRuinLoad>(),
    class_entry<welv::PyArcTrace>(),
    class_entry<welv::PyMaterialNlResults>(),
    function_entry<welv::functions::cable_catenary>(),
    function_entry<welv::functions::cable_tension_control>(),
    function_entry<welv::functions::cable_k_comb>(),
    class_entry<welv::PyAmbientLaw>(),
    function_entry<welv::functions::fiber_law_ec2_parabola_rectangle>(),
    function_entry<welv::functions::fiber_law_ec3_bilinear>(),
    function_entry<welv::functions::fiber_law_tension_softening>(),
    function_entry<welv::functions::fiber_resultants>(),
    function_entry<welv::functions::fiber_solve_axial>(),
    function_entry<welv::functions::fiber_m_kappa>(),
    function_entry<welv::functions::fiber_interaction>(),
    class_entry<welv::PyThinWallSection>(),
    class_entry<welv::PyThinWallProps>(),
    function_entry<welv::functions::thinwall_resal>(),
    class_entry<welv::PySteelFireMaterial>(),
    function_entry<welv::functions::steel_fire_reinforcing>(),
    function_entry<welv::functions::steel_fire_prestressing>(),
    function_entry<welv::functions::steel_fire_structural>(),
    class_entry<welv::PyExposureCurve>(),
    function_entry<welv::functions::exposure_curve_standard>(),
    function_entry<welv::functions::exposure_curve_hydrocarbon>(),
    function_entry<welv::functions::exposure_curve_modified_hydrocarbon>(),
    function_entry<welv::functions::exposure_curve_external>(),
    function_entry<welv::functions::exposure_curve_constant>(),
    function_entry<welv::functions::exposure_curve_table>(),
    function_entry<welv::functions::protection_layer_resistance>(),
    class_entry<welv::PyBilinearLrb>(),
    class_entry<welv::PyHdr>(),
    function_entry<welv::functions::bilinear_lrb>(),
    function_entry<welv::functions::bilinear_lrb_from_yield>(),
    function_entry<welv::functions::hdr_bearing>(),
    function_entry<welv::functions::isolation_full_nl_coupling_reject>(),
    {"AccuracyWarning", &make_accuracy_warning},
};

// Appends `name` to the module's __all__ (created when missing) and binds it.
int register_name(PyObject* module, const char* name, PyObject* value) {
  // Looked up again for each name, and each look-up gives a new reference, released below. The
  // attribute is missing for the first name only; the later ones find the list made then.
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    // The failed look-up has set an exception. It must be cleared before going on, since the calls
    // that follow would otherwise run, and might report success, with an error still pending.
    PyErr_Clear();
    all = PyList_New(0);
    // `PyModule_AddObjectRef` takes its own reference, so `all` still belongs to this function
    // afterwards. If the list could not be made, the test stops before that call and `all` is
    // null, which is why the release below is the variant that accepts null.
    if (all == nullptr || PyModule_AddObjectRef(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      return -1;
    }
  }
  PyObject* key = PyUnicode_FromString(name);
  // One code covers both failures, a key that could not be made and an append that failed. The
  // list takes its own reference to the key, so both local references are dropped before the code
  // is tested, and neither path leaks. Nothing looks for duplicates: a name registered twice would
  // stand twice in `__all__`, bound to the later object.
  int rc = key == nullptr ? -1 : PyList_Append(all, key);
  Py_XDECREF(key);
  Py_DECREF(all);
  if (rc < 0) return -1;
  // Takes a reference of its own and leaves the caller's alone, so the caller still has to release
  // `value` on success and on failure.
  return PyModule_AddObjectRef(module, name, value);
}

// Runs once for each module object, after the import system has created it. The checks come first
// and the names last, so an import that is refused has bound nothing. Every failure returns -1
// with a Python exception set, which makes the import fail; the cause reaches the script as that
// exception.
int exec_module(PyObject* module) {
  // `register_name` uses the PyModule calls, which accept only real module objects, so anything
  // else is turned away here with a cast error.
  if (!PyModule_Check(module)) {
    set_cast_error(module, "module");
    return -1;
  }
  // The main interpreter only. What the module keeps is the process's, not an interpreter's:
  // its classes, made once and shared by every import; its worker threads; the SIGINT handler
  // it puts in front of the interpreter's and the thread that runs the signal handlers (only the
  // main interpreter's main thread does). Imported in a sub-interpreter, it would take that
  // interpreter's thread for the main one, and a long call on the real main thread would no
  // longer run the script's handlers; interpreters with a lock of their own refuse the module
  // before this step. Refused before anything is loaded or noted.
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    // These hold the only references to the two strings and release them at the end of the block,
    // on either outcome of the test below.
    OwnedRef name(PyUnicode_FromString("welv"));
    OwnedRef text(PyUnicode_FromString(
        "welv cannot be imported in a sub-interpreter: its classes, its worker threads and its "
        "handling of Ctrl-C belong to the whole process; import it in the main interpreter"));
    // If one of the strings could not be made, its own exception is already set and stays in
    // place, so returning -1 is right in both cases. The last argument is the file path of the
    // module, which is not given.
    if (name && text) PyErr_SetImportError(text.get(), name.get(), nullptr);
    return -1;
  }
  // The engine's BLAS and LAPACK first: a module that cannot load them is not imported.
  if (welv::load_engine_blas() < 0) return -1;
  // The thread whose calls run the interpreter's signal handlers (Ctrl-C).
  if (welv::bind::note_main_thread() < 0) return -1;
  // Walks the table from first to last, so the order of the registry is also the order of
  // `__all__`. The first name that cannot be made or bound ends the import. Classes and the
  // warning type are the same objects at each run, while the constants are made anew.
  for (const Entry& e : registry) {
    PyObject* value = e.make(module);
    if (value == nullptr) return -1;
    const int rc = register_name(module, e.name, value);
    // The module now holds a reference of its own, so the one from `make` is dropped. This comes
    // before the test of `rc`, so that a failed registration does not leak the object.
    Py_DECREF(value);
    if (rc < 0) return -1;
  }
  return 0;
}

// The zero slot ends the table. There is no creation slot, so the import system makes an ordinary
// module object and then calls `exec_module` on it. No slot declares support for interpreters with
// a lock of their own, which is why those refuse the module before it runs.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// Must stay in static storage, as the import system keeps a pointer to it. The 0 after the text is
// the size of the state kept per module: there is none, and a negative size is not allowed with
// multi-phase initialisation. The method table is null because the functions come from the
// registry, and the three last hooks are null because there is no state to visit or free.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "welv",
    "The `welv` Python module.\n\n"
    "A structural-analysis engine for bridges: build a 3-D frame, a plane frame or a grillage\n"
    "(`Model`: nodes, materials, sections, bars, supports, load cases), or read one from a model\n"
    "file (`solve_yaml`), run its analyses (`Model.solve` for linear statics, then modes, time\n"
    "histories, influence lines, staged construction, nonlinear and cable analyses) and read the\n"
    "results back as Python objects (`Results`). Start with `help(welv.Model)`; the README's\n"
    "first script solves a continuous girder, and every script in `examples/` checks itself\n"
    "against hand figures.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Returns the definition and not a module: no name is registered at this point, and the import
// system goes on to create the module and run its slots. CPython finds this function by its name,
// so the part after `PyInit_` has to match the name the module is imported under.
PyMODINIT_FUNC PyInit_welv(void) { return PyModuleDef_Init(&module_def); }
