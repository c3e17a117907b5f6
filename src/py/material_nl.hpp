// The Python class MaterialNlResults, made by Model.solve_material_nl: a read-only owner of the
// engine's record, which never refers back to the model.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "analysis/nonlinear/material_nl.hpp"
#include "py/object.hpp"

namespace welv {

struct PyMaterialNlResults {
  welv_analysis::nonlinear::MaterialNlResults record;
};

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyMaterialNlResults> {
  static constexpr const char* name = "MaterialNlResults";
};

template <>
PyTypeObject* type_object<welv::PyMaterialNlResults>();

}  // namespace welv::bind
