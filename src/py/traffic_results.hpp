// The Python results of road traffic placed on an influence line: GoverningPlacement (one road
// load system lane by lane), Lm3Placement (a special vehicle with the frequent LM1) and
// EnLm1Placement (LM1 on EN notional lanes). Read-only copies of the engine's records; every list
// member returns a new list.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>
#include <vector>

#include "analysis/influence/influence_line.hpp"
#include "analysis/traffic/lm3.hpp"
#include "analysis/traffic/traffic.hpp"
#include "py/object.hpp"

namespace welv {

struct PyGoverningPlacement {
  welv_analysis::traffic::GoverningPlacement placement;
};

struct PyLm3Placement {
  welv_analysis::traffic::Lm3Placement placement;
};

struct PyEnLm1Placement {
  welv_analysis::traffic::EnLm1Placement placement;
};

using Pair = std::pair<double, double>;

inline Pair pair_of(welv_analysis::Extremes e) { return {e.max, e.min}; }

inline std::vector<Pair> pairs_of(const std::vector<welv_analysis::Extremes>& list) {
  std::vector<Pair> out;
  out.reserve(list.size());
  for (const welv_analysis::Extremes& e : list) out.push_back(pair_of(e));
  return out;
}

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyGoverningPlacement> {
  static constexpr const char* name = "GoverningPlacement";
};

template <>
struct ClassTraits<welv::PyLm3Placement> {
  static constexpr const char* name = "Lm3Placement";
};

template <>
struct ClassTraits<welv::PyEnLm1Placement> {
  static constexpr const char* name = "EnLm1Placement";
};

template <>
PyTypeObject* type_object<welv::PyGoverningPlacement>();

template <>
PyTypeObject* type_object<welv::PyLm3Placement>();

template <>
PyTypeObject* type_object<welv::PyEnLm1Placement>();

}  // namespace welv::bind
