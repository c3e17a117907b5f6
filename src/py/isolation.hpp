// The Python classes BilinearLrb and Hdr, seismic isolation bearings built by the module
// functions bilinear_lrb, bilinear_lrb_from_yield and hdr_bearing, with the refusal
// isolation_full_nl_coupling_reject. The function declarations live here so that the module's
// registry can place each function by its declaration; the bodies are in isolation.cpp.
//
// Neither class has a constructor; each owns its device record, which never changes. Every
// device error is raised as ValueError with the error's text, without a prefix.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <tuple>
#include <vector>

#include "analysis/dynamics/seismic_isolation.hpp"
#include "py/binding.hpp"
#include "py/object.hpp"

namespace welv {

struct PyBilinearLrb {
  welv_analysis::dynamics::BilinearLrb device;
};

struct PyHdr {
  welv_analysis::dynamics::Hdr device;
};

using HdrTableArg = std::vector<std::tuple<double, double, double>>;

PyBilinearLrb bilinear_lrb(double k1, double k2, double qd);
PyBilinearLrb bilinear_lrb_from_yield(double k2, double fy, double dy);
PyHdr hdr_bearing(double area, double tr, HdrTableArg table);
// Always raises the refusal of device nonlinearity inside the time integrator.
[[noreturn]] void isolation_full_nl_coupling_reject(std::string device);

namespace functions {

using bind::arg;

inline constexpr auto bilinear_lrb = bind::function(
    "bilinear_lrb",
    "A bilinear **lead-rubber bearing** from its elastic stiffness `k1` (N/m), post-yield "
    "stiffness `k2`\n(N/m) and characteristic strength `qd` (N); requires `k1 > k2 >= 0` and "
    "`qd > 0`, all finite.",
    &welv::bilinear_lrb, arg<double>("k1"), arg<double>("k2"), arg<double>("qd"));

inline constexpr auto bilinear_lrb_from_yield = bind::function(
    "bilinear_lrb_from_yield",
    "A bilinear **lead-rubber bearing** from its post-yield stiffness `k2` (N/m), yield force "
    "`fy` (N) and\nyield displacement `dy` (m): `k1 = fy/dy`, `Qd = fy - k2*dy`.",
    &welv::bilinear_lrb_from_yield, arg<double>("k2"), arg<double>("fy"), arg<double>("dy"));

inline constexpr auto hdr_bearing = bind::function(
    "hdr_bearing",
    "A **high-damping-rubber bearing** of bonded area `area` (m²) and total rubber thickness "
    "`tr` (m)\nwith its strain `table` of `(γ, G, ξ)` tuples: γ strictly ascending from >= 0, "
    "G (Pa) > 0,\n0 <= ξ < 1. Values between rows are interpolated, never extrapolated.",
    &welv::hdr_bearing, arg<double>("area"), arg<double>("tr"), arg<HdrTableArg>("table"));

inline constexpr auto isolation_full_nl_coupling_reject = bind::function(
    "isolation_full_nl_coupling_reject",
    "Refuse full nonlinear coupling of the isolation `device` into the time integrator: always "
    "raises\n`ValueError` naming the device. Use the equivalent-linear `(k_eff, xi_eff)` pair "
    "or\n`BilinearLrb.history`.",
    &welv::isolation_full_nl_coupling_reject, arg<std::string>("device"));

}  // namespace functions
}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyBilinearLrb> {
  static constexpr const char* name = "BilinearLrb";
};
template <>
PyTypeObject* type_object<welv::PyBilinearLrb>();

template <>
struct ClassTraits<welv::PyHdr> {
  static constexpr const char* name = "Hdr";
};
template <>
PyTypeObject* type_object<welv::PyHdr>();

}  // namespace welv::bind
