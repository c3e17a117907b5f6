// The Model type object, joined from the methods of every part of the class.
#include <vector>

#include "py/model.hpp"

namespace welv::bind {

namespace {

// Joins the method tables of the parts into one list, copying each entry by value, so the parts'
// own arrays stay untouched. The Python class gets its methods from this list alone: a part whose
// table is not appended here stays out of it, even if model.hpp declares its function.
std::vector<PyMethodDef> model_methods() {
  std::vector<PyMethodDef> methods;
  for (const PyMethodDef& m : welv::model_building_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_support_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_load_case_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_solve_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_influence_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_traffic_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_nonlinear_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_material_nl_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_path_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_cable_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_tangent_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_form_finding_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_reglage_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_phasing_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_stage_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_dynamics_methods()) methods.push_back(m);
  for (const PyMethodDef& m : welv::model_time_history_methods()) methods.push_back(m);
  // CPython walks a method table until it meets a null name, because no length is passed with the
  // pointer. This entry must stay last: anything appended after it would not be found.
  methods.push_back({nullptr, nullptr, 0, nullptr});
  return methods;
}

}  // namespace

template <>
PyTypeObject* type_object<welv::PyModel>() {
  static std::vector<PyMethodDef> methods = model_methods();  // the type keeps pointers into it
  static PyTypeObject* type = nullptr;
  // The type is made on the first call, and later calls return the same pointer. After a failed
  // `make_class` the pointer is still null, so the next call tries again on the same table.
  if (type == nullptr) {
    type = make_class<welv::PyModel>(welv::model_class_doc(), welv::model_new_slot(),
                                     methods.data());
  }
  return type;
}

}  // namespace welv::bind
