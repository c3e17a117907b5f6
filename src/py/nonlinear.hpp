// The Python classes NonlinearResults and SecondOrderResults, made by the geometrically
// nonlinear methods of Model: read-only owners of the engine's record, which never refer back to
// the model.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "analysis/nonlinear/newton.hpp"
#include "analysis/nonlinear/second_order.hpp"
#include "py/object.hpp"

namespace welv {

struct PyNonlinearResults {
  welv_analysis::nonlinear::NonlinearResults record;
};

struct PySecondOrderResults {
  welv_analysis::nonlinear::SecondOrderResults record;
};

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyNonlinearResults> {
  static constexpr const char* name = "NonlinearResults";
};

template <>
struct ClassTraits<welv::PySecondOrderResults> {
  static constexpr const char* name = "SecondOrderResults";
};

template <>
PyTypeObject* type_object<welv::PyNonlinearResults>();

template <>
PyTypeObject* type_object<welv::PySecondOrderResults>();

}  // namespace welv::bind
