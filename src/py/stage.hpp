// The Python class Stage: one construction stage of the stage-list surface (bars and supports
// switched on and off, and the stage's loads); and the Model methods of the two older staged
// surfaces, the stage list and creep phasing of one held load case.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>

#include "analysis/phasing/legacy.hpp"
#include "py/object.hpp"

namespace welv {

struct PyStage {
  welv_analysis::phasing::Stage stage;  // every list in call order
};

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyStage> {
  static constexpr const char* name = "Stage";
};

template <>
PyTypeObject* type_object<welv::PyStage>();

}  // namespace welv::bind
