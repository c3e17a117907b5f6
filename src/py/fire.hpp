// The Python classes ExposureCurve and SteelFireMaterial with their factory functions, and
// protection_layer_resistance. Neither class has a constructor; both are immutable. Engine
// errors become ValueError through the fibre error converters, with their own text.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "fiber/steel_fire.hpp"
#include "fire/curves.hpp"
#include "py/binding.hpp"
#include "py/object.hpp"

namespace welv {

// A plain aggregate around the engine's curve, which is why the factories can return it from a
// braced list. Adding a member or a constructor affects all of those returns.
struct PyExposureCurve {
  welv_fire::ExposureCurve curve;
};

// Owns its material by value. The cold properties are fixed by the factory, and each method takes
// only the temperature and, where needed, the strain.
struct PySteelFireMaterial {
  welv_fiber::steel_fire::SteelFireMaterial material;
};

using KnotArg = std::vector<std::tuple<double, double>>;

// The four curves without parameters cannot be refused; the constant and table curves below can
// raise ValueError.
PyExposureCurve exposure_curve_standard();
PyExposureCurve exposure_curve_external();
PyExposureCurve exposure_curve_hydrocarbon();
PyExposureCurve exposure_curve_modified_hydrocarbon();
PyExposureCurve exposure_curve_constant(double t_const_c);
// The knots are taken by value, as the list converted for this call, and the function builds the
// engine's own list from them.
PyExposureCurve exposure_curve_table(KnotArg knots, double alpha_c);
double protection_layer_resistance(double thickness, double conductivity);
PySteelFireMaterial steel_fire_structural(double e_20, double f_y);
// kind is a view on characters owned elsewhere; it is compared during the call and not kept.
PySteelFireMaterial steel_fire_reinforcing(double e_20, double f_yk, std::string_view kind);
PySteelFireMaterial steel_fire_prestressing(double e_20, double f_pk, double beta,
                                            std::string_view kind);

namespace functions {

using bind::arg;

inline constexpr auto exposure_curve_standard =
    bind::function("exposure_curve_standard",
                   "CN / ISO 834 standard temperature-time curve (EN 1991-1-2 §3.2.1).",
                   &welv::exposure_curve_standard);

inline constexpr auto exposure_curve_external = bind::function(
    "exposure_curve_external", "External fire curve (EN 1991-1-2 §3.2.2).",
    &welv::exposure_curve_external);

inline constexpr auto exposure_curve_hydrocarbon = bind::function(
    "exposure_curve_hydrocarbon", "HC hydrocarbon curve (EN 1991-1-2 §3.2.3).",
    &welv::exposure_curve_hydrocarbon);

inline constexpr auto exposure_curve_modified_hydrocarbon = bind::function(
    "exposure_curve_modified_hydrocarbon",
    "HCM modified (increased) hydrocarbon curve (French CETU).",
    &welv::exposure_curve_modified_hydrocarbon);

// The temperature is in °C, like all temperatures of these classes, so a value in kelvin would be
// 273.15 too high.
inline constexpr auto exposure_curve_constant = bind::function(
    "exposure_curve_constant", "Constant gas temperature `t_const_c` (°C).",
    &welv::exposure_curve_constant, arg<double>("t_const_c"));

// With knots (0, 20) and (30, 800), a reading at 60 min gives 800 °C, the last knot's value. Times
// are in minutes, as in gas_temperature_c.
inline constexpr auto exposure_curve_table = bind::function(
    "exposure_curve_table",
    "User curve: `knots` are `(time_minutes, temperature_c)` pairs\n"
    "(strictly increasing in time, from 0 to 1440 min), held constant beyond the extreme knots; "
    "`alpha_c` "
    "W/(m²·K).",
    &welv::exposure_curve_table, arg<KnotArg>("knots"), arg<double>("alpha_c"));

// The result can serve as the resistance argument of ExposureCurve.edge_bc. Both inputs are in SI
// units: 0.02 m over 0.2 W/(m·K) gives 0.1.
inline constexpr auto protection_layer_resistance = bind::function(
    "protection_layer_resistance",
    "Equivalent surface resistance (m²·K/W) of a homogeneous protection layer of `thickness` "
    "(m)\nand `conductivity` (W/(m·K)): `res = thickness / conductivity`.",
    &welv::protection_layer_resistance, arg<double>("thickness"), arg<double>("conductivity"));

inline constexpr auto steel_fire_structural = bind::function(
    "steel_fire_structural",
    "Structural (carbon) steel fire material (EN 1993-1-2 §3.2.1): cold modulus `e_20` (Pa, "
    "e.g.\n210e9) and characteristic yield `f_y` (Pa).",
    &welv::steel_fire_structural, arg<double>("e_20"), arg<double>("f_y"));

// The set lists the short names; the body also accepts 'N_hot_rolled' and 'N_cold_worked'.
inline constexpr auto steel_fire_reinforcing = bind::function(
    "steel_fire_reinforcing",
    "Reinforcing-steel fire material (EN 1992-1-2 §3.2.3): cold modulus `e_20` (Pa, e.g. "
    "200e9),\ncharacteristic yield `f_yk` (Pa), `kind` in {'N_hot', 'N_cold', 'X'}.",
    &welv::steel_fire_reinforcing, arg<double>("e_20"), arg<double>("f_yk"),
    arg<std::string_view>("kind"));

// beta stands before kind in the argument list, so a positional call has to give it even for a
// class other than B. The long spellings 'cold_worked_A', 'cold_worked_B' and 'quenched_tempered'
// are accepted too.
inline constexpr auto steel_fire_prestressing = bind::function(
    "steel_fire_prestressing",
    "Prestressing-steel fire material (EN 1992-1-2 §3.2.4): cold modulus `e_20` (Pa, e.g. "
    "195e9),\ncharacteristic strength `f_pk` (Pa), reference factor `beta` (§3.2.4(2): 0.9 for "
    "Class B), and\n`kind` in {'cw_A', 'cw_B', 'qt'}.",
    &welv::steel_fire_prestressing, arg<double>("e_20"), arg<double>("f_pk"),
    arg<double>("beta"), arg<std::string_view>("kind"));

}  // namespace functions

}  // namespace welv

namespace welv::bind {

// Supplies the class name to the binding templates, and must be seen before they are instantiated
// for this type.
template <>
struct ClassTraits<welv::PyExposureCurve> {
  static constexpr const char* name = "ExposureCurve";
};
// The body and its cached type are in fire.cpp; this declaration keeps other sources from
// instantiating the general template instead.
template <>
PyTypeObject* type_object<welv::PyExposureCurve>();

// Each wrapped class needs its own pair of a name and a type_object declaration, as here for the
// steel.
template <>
struct ClassTraits<welv::PySteelFireMaterial> {
  static constexpr const char* name = "SteelFireMaterial";
};
template <>
PyTypeObject* type_object<welv::PySteelFireMaterial>();

}  // namespace welv::bind
