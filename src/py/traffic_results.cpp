// GoverningPlacement, Lm3Placement and EnLm1Placement: each member reads the field of its name.
#include "py/traffic_results.hpp"

#include <cstdint>

#include "py/binding.hpp"

namespace welv {

namespace {

using namespace welv::bind;

// Used for `extremes` in the three classes, so an edit here changes three docstrings at once. The
// maximum comes first, the reverse of the common (min, max) order.
constexpr const char* kExtremesDoc = "`(max, min)` together.";
// Shared by GoverningPlacement and Lm3Placement; EnLm1Placement has its own text, as its weights
// belong to notional lanes.
constexpr const char* kWeightsDoc =
    "Per-lane transverse weight actually used (caller-supplied or unit).";

// ---------------------------------------------------------------- GoverningPlacement

constexpr auto gp_max = property<PyGoverningPlacement>(
    "max", Access::Shared, "Governing maximum effect of the whole carriageway placement.",
    [](const PyGoverningPlacement& p) { return p.placement.max; });

constexpr auto gp_min = property<PyGoverningPlacement>(
    "min", Access::Shared, "Governing minimum effect.",
    [](const PyGoverningPlacement& p) { return p.placement.min; });

// pairs_of keeps the order of the stored lanes, so the list has one entry per lane and is empty
// when the record holds none. The weights are a separate member: a caller who wants a lane's
// weighted share has to apply them.
constexpr auto gp_per_lane = property<PyGoverningPlacement>(
    "per_lane", Access::Shared,
    "Per-lane `(max, min)` longitudinal contribution before the transverse weight.",
    [](const PyGoverningPlacement& p) { return pairs_of(p.placement.per_lane); });

// The lambda's deduced return type is a value, not a reference, so the weights are copied out of
// the record before they are converted for Python.
constexpr auto gp_lane_weights = property<PyGoverningPlacement>(
    "lane_weights", Access::Shared, kWeightsDoc,
    [](const PyGoverningPlacement& p) { return p.placement.lane_weights; });

// Reads the same two fields as `max` and `min`, so the three agree: a record with max 120.0 and
// min -35.0 gives (120.0, -35.0).
constexpr auto gp_extremes = method<PyGoverningPlacement>(
    "extremes", Access::Shared, kExtremesDoc,
    [](const PyGoverningPlacement& p) { return Pair{p.placement.max, p.placement.min}; });

// ---------------------------------------------------------------- Lm3Placement

constexpr auto lm3_max = property<PyLm3Placement>(
    "max", Access::Shared, "Governing maximum effect of the whole carriageway LM3 placement.",
    [](const PyLm3Placement& p) { return p.placement.max; });

constexpr auto lm3_min = property<PyLm3Placement>(
    "min", Access::Shared, "Governing minimum effect.",
    [](const PyLm3Placement& p) { return p.placement.min; });

// The record holds a single Extremes here, hence pair_of and one pair, where `per_lane` goes
// through pairs_of and gives a list.
constexpr auto lm3_vehicle_term = property<PyLm3Placement>(
    "vehicle_term", Access::Shared,
    "The co-extremised VS-lane `(max, min)` term (vehicle convoy + accompanying LM1-frequent UDL\n"
    "outside the exclusion zone), before the lane's transverse weight.",
    [](const PyLm3Placement& p) { return pair_of(p.placement.vehicle_term); });

// The vehicle term appears here again as the entry of a VS lane, so adding `vehicle_term` to these
// entries would count it twice.
constexpr auto lm3_per_lane = property<PyLm3Placement>(
    "per_lane", Access::Shared,
    "Per-lane `(max, min)` longitudinal contribution before the transverse weight (VS lanes carry\n"
    "the vehicle term; the others carry their LM1-frequent worst).",
    [](const PyLm3Placement& p) { return pairs_of(p.placement.per_lane); });

constexpr auto lm3_lane_weights = property<PyLm3Placement>(
    "lane_weights", Access::Shared, kWeightsDoc,
    [](const PyLm3Placement& p) { return p.placement.lane_weights; });

constexpr auto lm3_extremes = method<PyLm3Placement>(
    "extremes", Access::Shared, kExtremesDoc,
    [](const PyLm3Placement& p) { return Pair{p.placement.max, p.placement.min}; });

// ---------------------------------------------------------------- EnLm1Placement

constexpr auto en_max = property<PyEnLm1Placement>(
    "max", Access::Shared, "Governing maximum carriageway effect.",
    [](const PyEnLm1Placement& p) { return p.placement.max; });

constexpr auto en_min = property<PyEnLm1Placement>(
    "min", Access::Shared, "Governing minimum carriageway effect.",
    [](const PyEnLm1Placement& p) { return p.placement.min; });

// Already part of `max` and `min`: it is shown so that its share can be seen, and must not be
// added to them again.
constexpr auto en_residual = property<PyEnLm1Placement>(
    "residual", Access::Shared,
    "Residual-area contribution `(max, min)` included in the extremes.",
    [](const PyEnLm1Placement& p) { return pair_of(p.placement.residual); });

constexpr auto en_lane_weights = property<PyEnLm1Placement>(
    "lane_weights", Access::Shared, "Per-notional-lane transverse weights actually used.",
    [](const PyEnLm1Placement& p) { return p.placement.lane_weights; });

// The index is the position and the value is the lane number, not the other way round: [2, 0, 1]
// puts lane 2 at position 0, residual density at position 1 and lane 1 at position 2.
constexpr auto en_max_numbering = property<PyEnLm1Placement>(
    "max_numbering", Access::Shared,
    "Governing MAX numbering: `numbering[pos]` = lane number (1/2/3) at that position, or 0 =\n"
    "residual density (un-numbered).",
    [](const PyEnLm1Placement& p) { return p.placement.max_numbering; });

// Kept apart from `max_numbering` because the minimum may be governed by a different arrangement
// of the lanes; neither can be derived from the other.
constexpr auto en_min_numbering = property<PyEnLm1Placement>(
    "min_numbering", Access::Shared, "Governing MIN numbering (same encoding).",
    [](const PyEnLm1Placement& p) { return p.placement.min_numbering; });

constexpr auto en_extremes = method<PyEnLm1Placement>(
    "extremes", Access::Shared, kExtremesDoc,
    [](const PyEnLm1Placement& p) { return Pair{p.placement.max, p.placement.min}; });

}  // namespace

}  // namespace welv

namespace welv::bind {

// Builds the Python class on the first call and returns the same type object afterwards.
template <>
PyTypeObject* type_object<welv::PyGoverningPlacement>() {
  // The tables are static because CPython's descriptors keep pointers into them for as long as the
  // type lives. The empty last entry marks the end of the table.
  static PyMethodDef methods[] = {method_def<welv::gp_extremes>(), {}};
  // A member declared above is visible in Python only when it is also listed here, before the
  // empty entry that ends the table.
  static PyGetSetDef getset[] = {
      getter_def<welv::gp_max>(),      getter_def<welv::gp_min>(),
      getter_def<welv::gp_per_lane>(), getter_def<welv::gp_lane_weights>(),
      {},
  };
  static PyTypeObject* type = nullptr;
  // While `type` is null the class is still to be made; should make_class give null, nothing is
  // cached and the next call tries again.
  if (type == nullptr) {
    type = make_class<welv::PyGoverningPlacement>(
        "A lane-by-lane placement of one road load system over a carriageway: the per-lane\n"
        "extremes before the transverse weights, the weights used and the governing totals.",
        nullptr, methods, getset);
  }
  return type;
}

// Works as the specialisation above, with its own static tables and type pointer, so the classes
// are created independently of each other.
template <>
PyTypeObject* type_object<welv::PyLm3Placement>() {
  static PyMethodDef methods[] = {method_def<welv::lm3_extremes>(), {}};
  // The order of the entries has no effect on lookup by name; only the empty one has to stay last.
  static PyGetSetDef getset[] = {
      getter_def<welv::lm3_max>(),      getter_def<welv::lm3_min>(),
      getter_def<welv::lm3_vehicle_term>(), getter_def<welv::lm3_per_lane>(),
      getter_def<welv::lm3_lane_weights>(), {},
  };
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyLm3Placement>(
        "An EN 1991-2 LM3 placement over a carriageway: the special vehicle on its lane with the\n"
        "frequent LM1 UDL outside its footprint, the frequent LM1 on the other lanes, and the\n"
        "governing totals after the transverse weights.",
        nullptr, methods, getset);
  }
  return type;
}

// The same lazy creation for the notional-lane result, whose table also carries the residual part
// and the two numberings.
template <>
PyTypeObject* type_object<welv::PyEnLm1Placement>() {
  static PyMethodDef methods[] = {method_def<welv::en_extremes>(), {}};
  static PyGetSetDef getset[] = {
      getter_def<welv::en_max>(),           getter_def<welv::en_min>(),
      getter_def<welv::en_residual>(),      getter_def<welv::en_lane_weights>(),
      getter_def<welv::en_max_numbering>(), getter_def<welv::en_min_numbering>(),
      {},
  };
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyEnLm1Placement>(
        "An EN 1991-2 LM1 placement on fixed notional lanes plus a residual area: the lane\n"
        "numbers placed for the maximum and for the minimum, the residual area's part and the\n"
        "governing totals.",
        nullptr, methods, getset);
  }
  return type;
}

}  // namespace welv::bind
