// The ductility and residual-displacement checks of a time-history response: the module
// functions ductility_demand, ductility_check, residual_displacement,
// residual_displacement_check, residual_displacement_settled and jra_note, and the result
// classes DuctilityCheck and ResidualCheck, whose report_rows make calculation-note rows. The
// function declarations live here so that the module's registry can place each function by its
// declaration; the bodies are in seismic_checks.cpp.
//
// Every check failure is raised as ValueError with the error's text, without a prefix.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "analysis/dynamics/seismic_check.hpp"
#include "py/binding.hpp"
#include "py/object.hpp"

namespace welv {

// Wraps the library's finished check in a type of its own, to which the binding attaches the
// Python class. The properties only read this value, so mu, margin and verdict stay consistent
// with each other.
struct PyDuctilityCheck {
  welv_analysis::dynamics::DuctilityCheck check;
};

// The counterpart for residual displacements; its residual keeps its sign, while margin and
// verdict use the magnitude.
struct PyResidualCheck {
  welv_analysis::dynamics::ResidualCheck check;
};

// Returns mu, the absolute peak and the step of the peak, in that order, which is the order
// scripts unpack.
std::tuple<double, double, std::uint64_t> ductility_demand(std::vector<double> history,
                                                           double yield_value,
                                                           std::string_view quantity);
PyDuctilityCheck ductility_check(std::vector<double> history, double yield_value,
                                 double mu_capacity, std::string_view quantity);
double residual_displacement(std::vector<double> history);
PyResidualCheck residual_displacement_check(std::vector<double> history, double delta_ra);
// The two histories belong to the same response, sample for sample; the test reads the velocities
// and the result comes from the displacements.
double residual_displacement_settled(std::vector<double> disp, std::vector<double> vel,
                                     double tol);
std::string_view jra_note();

namespace functions {

using bind::arg;

// The binding objects in this namespace carry the names of the functions they bind. The address
// must therefore be written with welv:: in front, since the bare name would mean the object being
// defined.
inline constexpr auto jra_note = bind::function(
    "jra_note",
    "The provenance note cited by every seismic capacity row: the JRA Part V capacities are "
    "not built in and\nmust be supplied by the caller.",
    &welv::jra_note);

// The args stand in the order of the C++ parameters. Only quantity has a default, so a script may
// leave it out and gets "displacement".
inline constexpr auto ductility_demand = bind::function(
    "ductility_demand",
    "**Ductility demand** of a response `history` (one value per step): `(mu, peak_abs, "
    "peak_step)` with\n`mu = max|x| / yield_value` and the first step of the peak. `quantity` "
    "is `\"displacement\"` or\n`\"curvature\"`; it names the series in error texts.",
    &welv::ductility_demand, arg<std::vector<double>>("history"), arg<double>("yield_value"),
    arg<std::string_view>("quantity", "displacement"));

inline constexpr auto residual_displacement = bind::function(
    "residual_displacement",
    "**Residual displacement** `δ_R` of a displacement `history`: its final sample (signed).",
    &welv::residual_displacement, arg<std::vector<double>>("history"));

// The default tol of 0.02 accepts a last speed of up to 2 % of the largest one in the history.
inline constexpr auto residual_displacement_settled = bind::function(
    "residual_displacement_settled",
    "**Residual displacement of a settled response**: the final sample of `disp`, once the "
    "paired velocity\nhistory `vel` has died out (`|v_last| / max|v| <= tol`); a history "
    "truncated mid-oscillation raises.",
    &welv::residual_displacement_settled, arg<std::vector<double>>("disp"),
    arg<std::vector<double>>("vel"), arg<double>("tol", 0.02));

// The capacity has no default, so a call without it is refused instead of being checked against an
// assumed value.
inline constexpr auto ductility_check = bind::function(
    "ductility_check",
    "**Ductility check** `μ ≤ μ_a` of a response `history` against the required capacity "
    "`mu_capacity`.\nReturns a [`DuctilityCheck`] with the demand, the margin `1 − μ/μ_a` and "
    "the verdict.",
    &welv::ductility_check, arg<std::vector<double>>("history"), arg<double>("yield_value"),
    arg<double>("mu_capacity"), arg<std::string_view>("quantity", "displacement"));

// The allowable must be in the same length unit as the history, because the margin divides one by
// the other.
inline constexpr auto residual_displacement_check = bind::function(
    "residual_displacement_check",
    "**Residual-displacement check** `|δ_R| ≤ δ_Ra` of a displacement `history` against the "
    "required\nallowable `delta_ra`. Returns a [`ResidualCheck`].",
    &welv::residual_displacement_check, arg<std::vector<double>>("history"),
    arg<double>("delta_ra"));

}  // namespace functions
}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyDuctilityCheck> {
  static constexpr const char* name = "DuctilityCheck";
};
// Declared here so that other files including this header use the single definition in
// seismic_checks.cpp, which holds the class object, and do not fall back on the general template.
template <>
PyTypeObject* type_object<welv::PyDuctilityCheck>();

template <>
struct ClassTraits<welv::PyResidualCheck> {
  static constexpr const char* name = "ResidualCheck";
};
// Needed for the same reason as the declaration for PyDuctilityCheck.
template <>
PyTypeObject* type_object<welv::PyResidualCheck>();

}  // namespace welv::bind
