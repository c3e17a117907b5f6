// The Python class ResuTable: one RESU / LISTER presentation table (DEPLA,
// CONTR, PRESS or CONTRG) of one case, made by `Results.table` and
// `Results.contrg_table`. It owns a copy of what it shows and never changes.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "analysis/static/output.hpp"
#include "py/object.hpp"

namespace welv {

struct PyResuTable {
  welv_analysis::ResuTable table;
};

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyResuTable> {
  static constexpr const char* name = "ResuTable";
};

template <>
PyTypeObject* type_object<welv::PyResuTable>();

}  // namespace welv::bind
