// The Python class CablePhaseState: the final state of one active cable of a cable-aware
// staged run, as the run reported it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "analysis/phasing/drivers.hpp"
#include "py/object.hpp"

namespace welv {

struct PyCablePhaseState {
  welv_analysis::phasing::CablePhaseState state;
};

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyCablePhaseState> {
  static constexpr const char* name = "CablePhaseState";
};

template <>
PyTypeObject* type_object<welv::PyCablePhaseState>();

}  // namespace welv::bind
