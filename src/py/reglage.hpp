// The Python class ReglageResults and the Model method solve_reglage (cable and load
// adjustment). The class owns its engine record, moved into it whole, and exposes it read-only.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>

#include "analysis/reglage/reglage.hpp"
#include "py/object.hpp"

namespace welv {

struct PyReglageResults {
  welv_analysis::reglage::ReglageResults record;
  // Whether an unknown was a cable length: the final state then belongs to the model with the
  // adjusted lengths.
  bool lengths_adjusted = false;
};

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyReglageResults> {
  static constexpr const char* name = "ReglageResults";
};
template <>
PyTypeObject* type_object<welv::PyReglageResults>();

}  // namespace welv::bind
