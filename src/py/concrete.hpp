// The Python class Concrete: one time-dependent concrete law, immutable once
// built. The staged-construction methods of Model borrow it and hand the law
// to the engine by reference.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "model/creep.hpp"
#include "py/object.hpp"

namespace welv {

struct PyConcrete {
  welv_model::creep::TimeDependentConcrete law;
};

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyConcrete> {
  static constexpr const char* name = "Concrete";
};

template <>
PyTypeObject* type_object<welv::PyConcrete>();

}  // namespace welv::bind
