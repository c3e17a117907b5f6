// The Python class Results: a read-only view of one static result set, made by
// the solve methods of Model, by `Results.combine` / `Results.envelope`, and by
// the binding classes of the other analyses from result sets of their own.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/static/static_results.hpp"
#include "py/object.hpp"

namespace welv {

// What the cases a set flags as not superposable are: `combine` and `envelope` refuse one of
// them for what it is.
enum class FlaggedCases : std::uint8_t {
  NonlinearStates,   // states of a nonlinear analysis (uplift, soil, second order, cables)
  StagedStates,      // the states of a staged run
  EnvelopeExtremes,  // the minimum and maximum of an envelope
};

// The set is never changed after construction, so its bar index stays valid.
struct PyResults {
  welv_analysis::StaticResults results;
  FlaggedCases flagged = FlaggedCases::NonlinearStates;

  PyResults() = default;
  explicit PyResults(welv_analysis::StaticResults set) : results(std::move(set)) {
    if (!results.bar_index) results.index_bars();
  }
};

// The states of a staged run as Results.
PyResults staged_results(welv_analysis::StaticResults set);
// The two cases of an envelope (minimum, maximum) as Results.
PyResults envelope_results(welv_analysis::StaticResults set);

// The two table methods of Results (result_tables.cpp).
std::span<const PyMethodDef> results_table_methods();

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyResults> {
  static constexpr const char* name = "Results";
};

template <>
PyTypeObject* type_object<welv::PyResults>();

}  // namespace welv::bind
