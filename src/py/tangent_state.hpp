// The Python class TangentState: a saved linearisation of the model about one state, made by
// Model.tangent_of_case and Model.tangent_of_cable_state and passed to the analyses about a
// state. Immutable: it owns the engine's record and never refers back to the model.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>

#include "analysis/tangent/tangent_state.hpp"
#include "py/object.hpp"

namespace welv {

struct PyTangentState {
  welv_analysis::tangent::TangentState tangent;
};

// The Model methods that save a tangent (tangent_state.cpp).
std::span<const PyMethodDef> model_tangent_methods();

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyTangentState> {
  static constexpr const char* name = "TangentState";
};

template <>
PyTypeObject* type_object<welv::PyTangentState>();

}  // namespace welv::bind
