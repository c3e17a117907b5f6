/*
 * Finds the BLAS and LAPACK library inside an installed Python package and hands its path to the
 * engine's loader. load_engine_blas runs the steps in order: package_folder asks importlib for the
 * package's directory, library_in picks one file from its lib subfolder, and load_blas opens that
 * file. A step that yields nothing ends the run with -1 and a Python exception set, so the caller
 * only has to pass the failure on. The code calls the Python C API, so the GIL must be held.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py/blas_library.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "solver/blas_use.hpp"

namespace welv {

namespace {

constexpr const char* kPackage = "scipy-openblas32";

int import_error(const std::string& text) {
  PyErr_SetString(PyExc_ImportError, text.c_str());
  return -1;
}

// The package's folder, from the import system's search (the package's code does not run), or
// nothing when it is not installed; -1 in `failed` when the search itself raised.
std::optional<std::string> package_folder(bool& failed) {
  failed = false;
  PyObject* util = PyImport_ImportModule("importlib.util");
  if (util == nullptr) {
    failed = true;
    return std::nullopt;
  }
  PyObject* spec = PyObject_CallMethod(util, "find_spec", "s", "scipy_openblas32");
  Py_DECREF(util);
  if (spec == nullptr) {
    // A broken entry in sys.modules or on the path: reported as the package being unusable.
    PyErr_Clear();
    return std::nullopt;
  }
  std::optional<std::string> folder;
  // find_spec returns None for a package it cannot find; `places` then stays null and the result
  // stays empty.
  PyObject* places = spec == Py_None ? nullptr
                                     : PyObject_GetAttrString(spec, "submodule_search_locations");
  if (places != nullptr && places != Py_None) {
    // The locations need not be a real list, so they are copied into one before indexing; only the
    // first is used.
    PyObject* list = PySequence_List(places);
    if (list != nullptr && PyList_GET_SIZE(list) > 0) {
      PyObject* first = PyOS_FSPath(PyList_GET_ITEM(list, 0));
      if (first != nullptr && PyUnicode_Check(first)) {
        const char* text = PyUnicode_AsUTF8(first);
        // `text` points into memory owned by `first`, so it is copied before the reference is
        // dropped.
        if (text != nullptr) folder = text;
      }
      Py_XDECREF(first);
    }
    Py_XDECREF(list);
  }
  Py_XDECREF(places);
  Py_DECREF(spec);
  // An error left by a failed step above must not stay pending, since the caller takes an empty
  // result as "not installed" and sets its own ImportError.
  PyErr_Clear();
  return folder;
}

// The library file in the package's lib folder (its name starts with libscipy_openblas).
std::optional<std::string> library_in(const std::string& folder) {
  std::error_code ec;
  std::vector<std::string> found;
  // With `ec`, a missing lib folder gives an empty loop and an error code instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/lib", ec)) {
    const std::string name = entry.path().filename().string();
    // ".so" may stand anywhere in the name, so a versioned file such as libscipy_openblas.so.0
    // matches too.
    if (name.starts_with("libscipy_openblas") && name.find(".so") != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  if (ec || found.empty()) return std::nullopt;
  // Directory order is unspecified; taking the smallest path makes the choice repeatable when
  // several files match.
  return *std::min_element(found.begin(), found.end());
}

}  // namespace

int load_engine_blas() {
  bool failed = false;
  const std::optional<std::string> folder = package_folder(failed);
  // The import has already set its own exception, which is kept.
  if (failed) return -1;
  if (!folder) {
    return import_error(std::string("welv needs the Python package ") + kPackage +
                        " (its BLAS and LAPACK library), which is not installed: pip install " +
                        kPackage);
  }
  const std::optional<std::string> library = library_in(*folder);
  if (!library) {
    return import_error(std::string("welv needs the Python package ") + kPackage +
                        ": no libscipy_openblas library in " + *folder +
                        "/lib; reinstall it: pip install --force-reinstall " + kPackage);
  }
  if (auto ok = welv_solver::load_blas(*library); !ok) {
    return import_error(std::string("welv cannot load the BLAS and LAPACK library of the "
                                    "Python package ") +
                        kPackage + ": " + ok.error());
  }
  return 0;
}

}  // namespace welv
