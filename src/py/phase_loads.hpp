// The Python class PhaseLoads: a free-standing list of load records applied
// together as one increment (staged construction) or as one load pattern
// (on-state buckling). Its consumers borrow it shared and read `loads`
// during their call; staged construction copies the list at that moment.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

#include "model/loads.hpp"
#include "py/object.hpp"

namespace welv {

struct PyPhaseLoads {
  std::vector<welv_model::Load> loads;  // in call order
};

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyPhaseLoads> {
  static constexpr const char* name = "PhaseLoads";
};

template <>
PyTypeObject* type_object<welv::PyPhaseLoads>();

}  // namespace welv::bind
