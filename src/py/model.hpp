// The Python class Model: a structural model built incrementally by a script.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>
#include <utility>
#include <vector>

#include "model/model.hpp"
#include "py/object.hpp"
#include "py/validated_model.hpp"

namespace welv {

using welv_model::Id;

struct PyModel {
  welv_model::Model model;
  Id next_node_id = 1;
  Id next_section_id = 1;
  Id next_material_id = 1;
  Id next_bar_id = 1;
  Id next_cable_id = 1;  // cable elements are numbered apart from the bars
  Id next_case_id = 1;
  // The model's validated form, kept between edits for the analyses (see ClassTraits::edited).
  ValidatedCache validated;
};

// Appends `record` with the next id of `counter`. The counter moves only once
// the record is in, so a failed call never consumes an id.
template <class Record>
Id append_with_id(std::vector<Record>& list, Id& counter, Record record) {
  record.id = counter;
  list.push_back(std::move(record));
  return counter++;
}

// The Model class is assembled from the parts each source file declares.
// model.cpp: the constructor and the building methods of nodes, bars,
// sections, materials and cable elements.
const char* model_class_doc();
newfunc model_new_slot();
std::span<const PyMethodDef> model_building_methods();
// model_supports.cpp: supports, nodal soil springs and the soil of bars.
std::span<const PyMethodDef> model_support_methods();
// load_case.cpp: `load_case`, which appends a case and returns its handle.
std::span<const PyMethodDef> model_load_case_methods();
// static_solves.cpp: the static analyses, each returning a new Results.
std::span<const PyMethodDef> model_solve_methods();
// model_influence.cpp: influence lines and surfaces, and the influence line about a tangent.
std::span<const PyMethodDef> model_influence_methods();
// carriageway.cpp: `add_carriageway`.
std::span<const PyMethodDef> model_traffic_methods();
// nonlinear.cpp: co-rotational statics, second-order analysis and the bisection on the critical
// multiplier.
std::span<const PyMethodDef> model_nonlinear_methods();
// material_nl.cpp: the fibre-bar builders and the material-nonlinear analysis.
std::span<const PyMethodDef> model_material_nl_methods();
// nonlinear_paths.cpp: the ruin-load search and arc-length tracing.
std::span<const PyMethodDef> model_path_methods();
// cable_static.cpp: cable statics from rest and from a given state.
std::span<const PyMethodDef> model_cable_methods();
// tangent_state.cpp: the saved tangents of a static case and of a cable state.
std::span<const PyMethodDef> model_tangent_methods();
// form_finding.cpp: operations about a cable state, form finding and deck camber.
std::span<const PyMethodDef> model_form_finding_methods();
// phasage.cpp: the staged-construction run.
std::span<const PyMethodDef> model_phasing_methods();
// stage.cpp: the stage list and creep phasing of one held load case.
std::span<const PyMethodDef> model_stage_methods();
// reglage.cpp: solve_reglage.
std::span<const PyMethodDef> model_reglage_methods();
// dynamics.cpp: the modal and buckling analyses.
std::span<const PyMethodDef> model_dynamics_methods();
// time_history.cpp: Newmark/HHT integration, the force-history builders, the bar-force history
// and the HSLM resonance sweep.
std::span<const PyMethodDef> model_time_history_methods();

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyModel> {
  static constexpr const char* name = "Model";
  // Every exclusive access may change the model: the kept validated form goes.
  static void edited(welv::PyModel& m) noexcept { m.validated.drop(); }
};

template <>
PyTypeObject* type_object<welv::PyModel>();

}  // namespace welv::bind
