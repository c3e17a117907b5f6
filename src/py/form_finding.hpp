// The Python classes of the form-finding results (FormFindingResults, UelmResults,
// CamberResults) and the Model methods of form finding, deck camber and the linear operations
// about a cable state. Each class owns its engine record, moved into it whole, and exposes it
// read-only.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>

#include "analysis/form_finding/initial_state.hpp"
#include "analysis/form_finding/suspension.hpp"
#include "analysis/form_finding/uelm_driver.hpp"
#include "py/object.hpp"

namespace welv {

struct PyFormFindingResults {
  welv_analysis::form_finding::InitialStateSolution record;
};

struct PyUelmResults {
  welv_analysis::form_finding::UelmSolution record;
};

struct PyCamberResults {
  welv_analysis::form_finding::CamberResults record;
};

// form_finding.cpp: solve_initial_state, solve_uelm, solve_deck_camber, cable_influence_about,
// linearized_increment_about.
std::span<const PyMethodDef> model_form_finding_methods();

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyFormFindingResults> {
  static constexpr const char* name = "FormFindingResults";
};
template <>
PyTypeObject* type_object<welv::PyFormFindingResults>();

template <>
struct ClassTraits<welv::PyUelmResults> {
  static constexpr const char* name = "UelmResults";
};
template <>
PyTypeObject* type_object<welv::PyUelmResults>();

template <>
struct ClassTraits<welv::PyCamberResults> {
  static constexpr const char* name = "CamberResults";
};
template <>
PyTypeObject* type_object<welv::PyCamberResults>();

}  // namespace welv::bind
