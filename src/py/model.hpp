// The Python class Model: a structural model built incrementally by a script.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>
#include <utility>
#include <vector>

#include "model/model.hpp"
#include "py/object.hpp"

namespace welv {

using welv_model::Id;

struct PyModel {
  welv_model::Model model;
  // The nonlinear nodal soil springs, bar soil caps and fibre bars join here
  // with the builders that fill them.
  Id next_node_id = 1;
  Id next_section_id = 1;
  Id next_material_id = 1;
  Id next_bar_id = 1;
  Id next_cable_id = 1;  // cable elements are numbered apart from the bars
  Id next_case_id = 1;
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

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyModel> {
  static constexpr const char* name = "Model";
};

template <>
PyTypeObject* type_object<welv::PyModel>();

}  // namespace welv::bind
