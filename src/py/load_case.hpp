// The Python class LoadCase: a handle on one load case of a Model object,
// made by `Model.load_case`, whose methods append load records to that case.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

#include "py/convert.hpp"
#include "py/object.hpp"

namespace welv {

struct PyLoadCase {
  // The Model object: the handle keeps it alive. The model never refers back,
  // so no reference cycle forms.
  bind::OwnedRef model;
  // Position of the case in the model's load-case list. Cases are only ever
  // appended, so the position holds for the handle's whole life.
  std::size_t index = 0;
};

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyLoadCase> {
  static constexpr const char* name = "LoadCase";
};

template <>
PyTypeObject* type_object<welv::PyLoadCase>();

}  // namespace welv::bind
