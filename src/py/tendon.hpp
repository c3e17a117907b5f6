// The Python classes Tendon and PassageProfile: value objects that describe a
// prestressing tendon, fixed once built. A timeline event that takes a Tendon
// copies its five values.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "model/prestress_profile.hpp"
#include "py/object.hpp"

namespace welv {

struct PyTendon {
  welv_model::prestress::Tendon tendon;
};

struct PyPassageProfile {
  welv_model::prestress::PassageProfile profile;
};

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyTendon> {
  static constexpr const char* name = "Tendon";
};
template <>
struct ClassTraits<welv::PyPassageProfile> {
  static constexpr const char* name = "PassageProfile";
};

template <>
PyTypeObject* type_object<welv::PyTendon>();
template <>
PyTypeObject* type_object<welv::PyPassageProfile>();

}  // namespace welv::bind
