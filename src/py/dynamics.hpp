// The Python classes ModalResult and Spectrum, and the Model methods of modal analysis and
// eigenvalue buckling (dynamics.cpp). Both classes own their engine record and are immutable.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>

#include "analysis/dynamics/modal.hpp"
#include "analysis/dynamics/spectrum.hpp"
#include "model/geometry.hpp"
#include "py/object.hpp"

namespace welv {

struct PyModalResult {
  welv_analysis::dynamics::ModalResult result;
  // The kind of the model the modes are of: a ground motion along a DOF it lacks is refused.
  welv_model::AnalysisOption option = welv_model::AnalysisOption::Spatiale;
};

struct PySpectrum {
  welv_analysis::dynamics::Spectrum spectrum;
};

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyModalResult> {
  static constexpr const char* name = "ModalResult";
};
template <>
PyTypeObject* type_object<welv::PyModalResult>();

template <>
struct ClassTraits<welv::PySpectrum> {
  static constexpr const char* name = "Spectrum";
};
template <>
PyTypeObject* type_object<welv::PySpectrum>();

}  // namespace welv::bind
