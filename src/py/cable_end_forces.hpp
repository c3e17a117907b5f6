// The Python class CableEndForces: one solved planar catenary cable, made by
// `cable_catenary` and `cable_tension_control`. It keeps the engine's record
// as it was returned and derives everything else from it on request.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "cable/kernel.hpp"
#include "py/object.hpp"

namespace welv {

struct PyCableEndForces {
  welv_cable::CableEndForces forces;
};

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyCableEndForces> {
  static constexpr const char* name = "CableEndForces";
};

template <>
PyTypeObject* type_object<welv::PyCableEndForces>();

}  // namespace welv::bind
