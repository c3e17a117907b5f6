// CableEndForces: the end tensions, the anchor forces, the 2x2 flexibility and
// stiffness, the length sensitivity, points of the curve and the stretched
// length of one solved cable.
#include "py/cable_end_forces.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "py/binding.hpp"

namespace welv {

namespace {

using namespace welv::bind;
using welv_cable::CableEndForces;
using welv_cable::CatenaryProjection;
using Pair = std::pair<double, double>;
using Matrix2 = std::array<std::array<double, 2>, 2>;

// Evaluates the kernel's projection over the whole unstrained length at the solved end forces.
// Nothing is cached: flexibility() and stiffness() each call this again and read only the
// derivative terms f_hh, f_hv and f_vv.
CatenaryProjection flexibility_of(const CableEndForces& f) {
  return welv_cable::projection(f.h, f.v1, f.l0, f.ea, f.w);
}

// These descriptors are constexpr because type_object below passes them as template arguments to
// getter_def and method_def. One that is not listed in the tables there does not reach Python.
constexpr auto h = property<PyCableEndForces>(
    "h", Access::Shared, "Horizontal tension H (constant along the cable).",
    [](const PyCableEndForces& c) { return c.forces.h; });

constexpr auto v1 = property<PyCableEndForces>(
    "v1", Access::Shared, "Vertical tension component at end 1 (upward positive).",
    [](const PyCableEndForces& c) { return c.forces.v1; });

constexpr auto v2 = property<PyCableEndForces>(
    "v2", Access::Shared, "Vertical tension component at end 2: v1 + w·l0.",
    [](const PyCableEndForces& c) { return c.forces.v2(); });

// With h = 30 and v1 = -40 the magnitude is 50; the sign of the vertical component is lost, so
// read v1 for the direction.
constexpr auto t1 = property<PyCableEndForces>(
    "t1", Access::Shared, "Tension magnitude at end 1: hypot(h, v1).",
    [](const PyCableEndForces& c) { return c.forces.t1(); });

constexpr auto t2 = property<PyCableEndForces>(
    "t2", Access::Shared, "Tension magnitude at end 2: hypot(h, v2).",
    [](const PyCableEndForces& c) { return c.forces.t2(); });

constexpr auto l0 = property<PyCableEndForces>(
    "l0", Access::Shared, "Unstrained length.",
    [](const PyCableEndForces& c) { return c.forces.l0; });

// The explicit return type fixes the integer type the binding converts, whatever type the record
// uses for its counter.
constexpr auto iters = property<PyCableEndForces>(
    "iters", Access::Shared,
    "Newton iterations used (0 when the start point already met the tolerance).",
    [](const PyCableEndForces& c) -> std::uint64_t { return c.forces.iterations; });

constexpr auto regime = property<PyCableEndForces>(
    "regime", Access::Shared, "Provenance of the force state: \"exact\" (a catenary solve).",
    [](const PyCableEndForces& c) -> std::string_view {
      return welv_cable::regime_text(c.forces.regime);
    });

// For example, w = 0.04, l0 = 10 and h = 100 give w·l0 = 0.4 against a limit of 0.5, so the series
// applies. The flag is read from the stored record and not worked out again here.
constexpr auto taut_series = property<PyCableEndForces>(
    "taut_series", Access::Shared,
    "True when the solved state was evaluated by the taut-limit series (w·l0 <= 0.005·h).",
    [](const PyCableEndForces& c) { return c.forces.taut_series; });

constexpr auto force_end1 = method<PyCableEndForces>(
    "force_end1", Access::Shared,
    "Force `(fx, fz)` = `(h, v1)` the cable exerts on anchor 1, in the cable's vertical plane.",
    [](const PyCableEndForces& c) { return Pair{c.forces.h, c.forces.v1}; });

// Both signs are reversed against end 1, so that the two anchor forces add up to the cable's
// weight. With h = 100, v1 = -50, w = 1 and l0 = 100, v2 is 50: end 1 gives (100, -50), end 2
// gives (-100, -50), and the sum is (0, -100).
constexpr auto force_end2 = method<PyCableEndForces>(
    "force_end2", Access::Shared,
    "Force `(fx, fz)` = `(-h, -v2)` the cable exerts on anchor 2, in the cable's vertical plane.",
    [](const PyCableEndForces& c) { return Pair{-c.forces.h, -c.forces.v2()}; });

constexpr auto d_dl0 = method<PyCableEndForces>(
    "d_dl0", Access::Shared,
    "`(dH/dL0, dV1/dL0)`: the change of the end forces per unit change of the unstrained "
    "length,\nwith both ends held.",
    [](const PyCableEndForces& c) { return c.forces.d_dl0(); });

constexpr auto flexibility = method<PyCableEndForces>(
    "flexibility", Access::Shared,
    "The symmetric 2x2 flexibility `((f11, f12), (f21, f22))`: the derivatives of the chord\n"
    "projections `(lx, lz)` with respect to `(h, v1)`.",
    [](const PyCableEndForces& c) {
      const CatenaryProjection p = flexibility_of(c.forces);
      // Rows follow (lx, lz) and columns follow (h, v1). f_hv fills both off-diagonal places,
      // which makes the matrix exactly symmetric.
      return Matrix2{{{p.f_hh, p.f_hv}, {p.f_hv, p.f_vv}}};
    });

constexpr auto stiffness = method<PyCableEndForces>(
    "stiffness", Access::Shared,
    "The inverse of `flexibility()`: the derivatives of `(h, v1)` with respect to the chord\n"
    "projections `(lx, lz)`.",
    [](const PyCableEndForces& c) {
      const CatenaryProjection p = flexibility_of(c.forces);
      // Closed-form inverse of a symmetric 2x2 matrix, which exists only where the determinant is
      // nonzero. With f_hh = 2, f_hv = 1 and f_vv = 3, det is 5 and the result is ((0.6, -0.2),
      // (-0.2, 0.4)).
      const double det = p.f_hh * p.f_vv - p.f_hv * p.f_hv;
      return Matrix2{{{p.f_vv / det, -p.f_hv / det}, {-p.f_hv / det, p.f_hh / det}}};
    });

constexpr auto position_at = method<PyCableEndForces>(
    "position_at", Access::Shared,
    "Position `(x, z)` of the point at unstrained arc length `s` from end 1, relative to end 1\n"
    "(`s` is not limited to `[0, l0]`).",
    [](const PyCableEndForces& c, double s) {
      const CableEndForces& f = c.forces;
      // `s` takes the place of l0, so the projection covers only the part of the cable from end 1
      // to the point. h and v1 can stay as they are because both belong to end 1. At s = l0 this
      // is the same call as in flexibility_of, so the point returned is end 2.
      const CatenaryProjection p = welv_cable::projection(f.h, f.v1, s, f.ea, f.w);
      return Pair{p.lx, p.lz};
    },
    arg<double>("s"));

constexpr auto stretched_length = method<PyCableEndForces>(
    "stretched_length", Access::Shared,
    "Stretched (deformed) length of the cable: `l0` plus its elastic elongation.",
    [](const PyCableEndForces& c) { return c.forces.stretched_length(); });

}  // namespace

}  // namespace welv

namespace welv::bind {

// Returns the one Python type object for this class, built on the first call and reused
// afterwards, so that all instances share the same type.
template <>
PyTypeObject* type_object<welv::PyCableEndForces>() {
  // Static, because the Python type keeps pointers into both tables after it is created. The
  // zeroed last entry of each marks its end and must stay last.
  static PyMethodDef methods[] = {
      method_def<welv::force_end1>(),  method_def<welv::force_end2>(),
      method_def<welv::d_dl0>(),       method_def<welv::flexibility>(),
      method_def<welv::stiffness>(),   method_def<welv::position_at>(),
      method_def<welv::stretched_length>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef getset[] = {
      getter_def<welv::h>(),      getter_def<welv::v1>(),     getter_def<welv::v2>(),
      getter_def<welv::t1>(),     getter_def<welv::t2>(),     getter_def<welv::l0>(),
      getter_def<welv::iters>(),  getter_def<welv::regime>(), getter_def<welv::taut_series>(),
      {},
  };
  static PyTypeObject* type = nullptr;
  // While the pointer is null, a call builds the type; once it is set, the tables are not
  // registered again.
  if (type == nullptr) {
    type = make_class<welv::PyCableEndForces>(
        "The force state of one solved elastic catenary cable (`welv.CableEndForces`), in the\n"
        "cable's vertical plane: x horizontal from end 1 to end 2, z up, gravity along -z.",
        nullptr, methods, getset);
  }
  return type;
}

}  // namespace welv::bind
