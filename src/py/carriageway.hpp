// The Python class Carriageway, made by Model.add_carriageway: the lane division of one
// carriageway (Fascicule 61 Titre II), the EN 1991-2 LM1 factors and lane loads of a traffic
// class on its lanes, and the LM3 special-vehicle placement. Also the conversions of the traffic
// arguments that the InfluenceLine placements share with it.
//
// Every traffic error is raised as ValueError with the error's text alone.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/traffic/traffic.hpp"
#include "py/convert.hpp"
#include "py/object.hpp"

namespace welv {

struct PyCarriageway {
  welv_analysis::traffic::Carriageway carriageway;
};

// An EN 1991-2 traffic class 1..6 as the class index 0..5; class 3 passes here and is refused
// where its factors are needed. Another value raises ValueError "EN 1991-2 traffic class must be
// 1, 2, 3 (EN/Setra) or 4, 5, 6 (tonnage 19t/12t/3.5t) (got {}); the class is required - no
// default".
std::uint8_t eurocode_class(std::uint8_t value);

// The LM1 lane loads of a class index on the lanes of a carriageway, the UDL of a tonnage class
// spread over 3 m per lane; class 3 raises its not-held text.
std::vector<welv_analysis::traffic::LaneLoad> carriageway_lm1_loads(
    const welv_analysis::traffic::Carriageway& carriageway, std::uint8_t class_index);

// The transverse weights of a placement over `lanes` lanes with `loads` lane loads. A list of
// another length than `lanes` is refused by its len() before any item is converted, with the
// engine's weight-count text, when the engine would come to that check first (some lanes, one
// load per lane); otherwise its items are converted and the engine checks them in its order.
std::optional<std::vector<double>> counted_weights(
    const std::optional<bind::DeferredList<double>>& weights, std::uint64_t lanes,
    std::uint64_t loads);

// An optional list of weights as the engine takes it.
inline std::optional<std::span<const double>> weights_of(
    const std::optional<std::vector<double>>& weights) {
  if (!weights) return std::nullopt;
  return std::span<const double>(*weights);
}

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyCarriageway> {
  static constexpr const char* name = "Carriageway";
};

template <>
PyTypeObject* type_object<welv::PyCarriageway>();

}  // namespace welv::bind
