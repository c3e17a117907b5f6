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

#include "analysis/static_results.hpp"
#include "py/object.hpp"

namespace welv {

// Bar id -> position of its record in a case's bar list, built once per
// result set so that a bar query does not scan the bars. Cases that list the
// same bar ids in the same order (every case of one solve) share one table.
class BarLookup {
 public:
  BarLookup() = default;
  explicit BarLookup(std::span<const welv_analysis::CaseResult> cases);

  // Position of the first record of `bar` in case `case_index`; nothing for an
  // unknown bar. `case_index` must be below the number of cases indexed.
  [[nodiscard]] std::optional<std::size_t> find(std::size_t case_index, std::int64_t bar) const;

 private:
  // Per distinct layout: (bar id, position) sorted by id, the first position
  // of a repeated id first.
  std::vector<std::vector<std::pair<std::int64_t, std::size_t>>> layouts_;
  std::vector<std::size_t> layout_of_case_;
};

// The set is never changed after construction, so its bar index stays valid.
struct PyResults {
  welv_analysis::StaticResults results;
  BarLookup bars;

  PyResults() = default;
  explicit PyResults(welv_analysis::StaticResults set)
      : results(std::move(set)), bars(results.cases) {}
};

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
