// CablePhaseState: the id, unstrained length, tensions and anchor forces of one cable.
#include "py/cable_phase_state.hpp"

#include <array>
#include <cstdint>

#include "py/binding.hpp"

namespace welv {

namespace {

using namespace welv::bind;
using Force = std::array<double, 3>;

// The id is returned as a 64-bit signed integer, whatever integer type the record holds.
constexpr auto cable = property<PyCablePhaseState>(
    "cable", Access::Shared, "Cable element id.",
    [](const PyCablePhaseState& c) -> std::int64_t { return c.state.cable; });

// The names l0, h, t1 and t2 are also used in cable_end_forces.cpp; the unnamed namespace gives
// each file its own set, so they do not clash.
constexpr auto l0 = property<PyCablePhaseState>(
    "l0", Access::Shared,
    "Current unstrained length: the pool length at activation, as later changed by\n"
    "re-tensioning and thermal events.",
    [](const PyCablePhaseState& c) { return c.state.l0; });

constexpr auto h = property<PyCablePhaseState>(
    "h", Access::Shared, "Horizontal tension, constant along the cable.",
    [](const PyCablePhaseState& c) { return c.state.h; });

// Both end tensions are plain stored values here, whereas CableEndForces computes its own from h
// and the vertical components.
constexpr auto t1 = property<PyCablePhaseState>(
    "t1", Access::Shared, "Tension magnitude at end 1.",
    [](const PyCablePhaseState& c) { return c.state.t1; });

constexpr auto t2 = property<PyCablePhaseState>(
    "t2", Access::Shared, "Tension magnitude at end 2.",
    [](const PyCablePhaseState& c) { return c.state.t2; });

// The stated return type makes the lambda return a copy as a three-component array, so a caller
// cannot change the record through it. CableEndForces gives pairs in the cable's own plane
// instead.
constexpr auto force_anchor1 = method<PyCablePhaseState>(
    "force_anchor1", Access::Shared,
    "Force `(fx, fy, fz)` the cable exerts on anchor 1, global frame.",
    [](const PyCablePhaseState& c) -> Force { return c.state.force1; });

constexpr auto force_anchor2 = method<PyCablePhaseState>(
    "force_anchor2", Access::Shared,
    "Force `(fx, fy, fz)` the cable exerts on anchor 2, global frame.",
    [](const PyCablePhaseState& c) -> Force { return c.state.force2; });

}  // namespace

}  // namespace welv

namespace welv::bind {

// Returns the Python type object for this class, made on first use and kept in a static pointer
// for later calls.
template <>
PyTypeObject* type_object<welv::PyCablePhaseState>() {
  // The type refers to these tables for as long as it exists, hence static storage. A new method
  // goes before the zeroed entry, as Python stops reading there.
  static PyMethodDef methods[] = {
      method_def<welv::force_anchor1>(),
      method_def<welv::force_anchor2>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // Properties without a setter are listed here; the empty last entry ends the table.
  static PyGetSetDef getset[] = {
      getter_def<welv::cable>(), getter_def<welv::l0>(), getter_def<welv::h>(),
      getter_def<welv::t1>(),    getter_def<welv::t2>(), {},
  };
  static PyTypeObject* type = nullptr;
  // Only a null pointer leads to a build, so repeated calls return the same type and instances
  // stay comparable by type.
  if (type == nullptr) {
    type = make_class<welv::PyCablePhaseState>(
        "The final state of one active cable of a cable-aware staged run\n"
        "(`welv.CablePhaseState`): the exact catenary at the accumulated anchor positions.",
        nullptr, methods, getset);
  }
  return type;
}

}  // namespace welv::bind
