// The Python classes RuinLoad and ArcTrace, made by Model.ruin_load and Model.arc_length_trace:
// read-only owners of the engine's record, which never refer back to the model.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "analysis/nonlinear/arc_length.hpp"
#include "analysis/nonlinear/ruin_load.hpp"
#include "py/object.hpp"

namespace welv {

struct PyRuinLoad {
  welv_analysis::nonlinear::RuinLoad record;
};

struct PyArcTrace {
  welv_analysis::nonlinear::ArcTrace record;
};

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyRuinLoad> {
  static constexpr const char* name = "RuinLoad";
};

template <>
struct ClassTraits<welv::PyArcTrace> {
  static constexpr const char* name = "ArcTrace";
};

template <>
PyTypeObject* type_object<welv::PyRuinLoad>();

template <>
PyTypeObject* type_object<welv::PyArcTrace>();

}  // namespace welv::bind
