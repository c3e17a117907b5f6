// Module functions for the road loads of the French Fascicule 61 Titre II (tonnes, metres, t/m²):
// the system B vehicles, the military vehicles, the exceptional convoys and convoy types, the
// wheel sets for influence surfaces, and the coefficients bc, bt, a1 and a2 of system A, the
// dynamic amplification and the Courbon transverse distribution. The declarations live here so
// that the module's registry can place each function by its declaration; the bodies are in
// fascicule61_functions.cpp.
//
// A bridge class is 1, 2 or 3; another value that converts raises ValueError "bridge class must
// be 1, 2 or 3 (got {})" once every argument is converted.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/traffic/fascicule61.hpp"
#include "analysis/traffic/traffic_error.hpp"
#include "py/binding.hpp"
#include "py/load_patterns.hpp"

namespace welv {

using welv_analysis::traffic::ConvoyPattern;

// Bridge classes 1, 2, 3 as the variants Premiere, Deuxieme, Troisieme; ValueError otherwise.
welv_analysis::traffic::BridgeClass bridge_class(std::uint8_t c);

// The descriptors in namespace functions below reuse these names, so they take the address as
// &welv::mc80. An unqualified &mc80 there would name the descriptor being initialised, not this
// function.
ConvoyPattern mc80();
ConvoyPattern mc120();
ConvoyPattern me80();
ConvoyPattern me120();
ConvoyPattern bc_truck();
ConvoyPattern br_wheel();
ConvoyPattern bt_tandem();
ConvoyPattern convoi_d();
ConvoyPattern convoi_e();
// The default of 10.5 m belongs to the Python descriptor below; a C++ caller has to pass a
// distance.
ConvoyPattern bc_convoy(double front_axle_distance);
// The view does not own its characters, so the body may use it during the call but must not keep
// it.
ConvoyPattern convoi_type(std::string_view name);
WheelSet bc_truck_wheels();
WheelSet bt_tandem_wheels();
// The parameter hides the function bridge_class, so a body that keeps this name has to write
// welv::bridge_class to reach the check. The class arrives as a std::uint8_t, which can also hold
// 0 and 4 to 255; those are the values that check refuses.
std::optional<double> coef_bc(std::uint8_t bridge_class, std::uint64_t files);
// An empty result and an error mean different things here: class 3 is a valid class without a
// coefficient, while class 4 raises.
std::optional<double> coef_bt(std::uint8_t bridge_class);
double al_magnitude(double loaded_length);
// By the formula documented below, a2 multiplies the result of the maximum, so the floor is scaled
// too. For l = 400 m, A(l) = 36/412 + 0.23 = 0.317 and the floor is 0.4 − 0.08 = 0.32, so with a1
// = 1 the floor governs.
double system_a_intensity(std::uint8_t bridge_class, std::uint64_t loaded_lanes,
                          double loaded_length, double lane_width);
// All three parameters are doubles, so swapping the dead and live loads compiles and silently
// changes the result. For L = 10 m and G = S, δ = 1 + 0.4/3 + 0.6/5 = 1.253.
double coef_majoration_dynamique(double span_l, double dead_g, double live_s);
// For beams at −3, 0 and 3 m and a load at e = 1 m, the mean is 0 and the sum of squares is 18.
// Beam 2 gets 1/3 + 3/18 = 0.5 and beam 0 gets 1/3 − 3/18 = 0.167; the three coefficients add up
// to 1.
double courbon_coefficient(std::vector<double> beam_x, double load_e, std::uint64_t beam_index);

namespace functions {

using bind::arg;

// Each descriptor binds a Python name, its docstring, a C++ function and its arguments. Being
// inline, it is one object shared by all the sources that include this header.
inline constexpr auto mc80 = bind::function(
    "mc80", "Military vehicle Mc 80 (art. 9.21): one track of 72 t over 4.9 m.", &welv::mc80);

inline constexpr auto mc120 = bind::function(
    "mc120", "Military vehicle Mc 120 (art. 9.31): one track of 110 t over 6.1 m.", &welv::mc120);

inline constexpr auto me80 = bind::function(
    "me80", "Military vehicle Me 80 (art. 9.22): two axles of 22 t, 1.5 m apart.", &welv::me80);

inline constexpr auto me120 = bind::function(
    "me120", "Military vehicle Me 120 (art. 9.32): two axles of 33 t, 1.8 m apart.",
    &welv::me120);

// The axles add up to 30 t, and neither coefficient is included in them. Code that uses the
// pattern has to apply both, once each.
inline constexpr auto bc_truck = bind::function(
    "bc_truck",
    "One Bc truck (art. 5.21): axles of 6, 12 and 12 t at 0, 4.5 and 6 m. Multiply by bc\n"
    "(`coef_bc`) and by the dynamic amplification (`coef_majoration_dynamique`).",
    &welv::bc_truck);

// The 10.5 is both the default and the documented lower limit, so the two must change together. A
// request for 8 m gives 10.5: the second truck's axles then stand at 10.5, 15 and 16.5 m, 4.5 m
// behind the first truck's last axle at 6 m.
inline constexpr auto bc_convoy = bind::function(
    "bc_convoy",
    "A file of two Bc trucks (art. 5.21), the second truck's front axle at\n"
    "`front_axle_distance` m from the first's; a distance below 10.5 m (the length one truck\n"
    "occupies), or NaN, gives 10.5.",
    &welv::bc_convoy, arg<double>("front_axle_distance", 10.5));

inline constexpr auto bc_truck_wheels = bind::function(
    "bc_truck_wheels",
    "The wheels `(dx, dy, load)` of one Bc truck for an influence surface, wheels 1 m each side\n"
    "of the axis. The truck is not symmetric along dx: place it with `InfluenceSurface.convoy`,\n"
    "which tries both directions of travel.",
    &welv::bc_truck_wheels);

inline constexpr auto br_wheel = bind::function(
    "br_wheel", "The isolated Br wheel (art. 5.3): 10 t.", &welv::br_wheel);

inline constexpr auto bt_tandem = bind::function(
    "bt_tandem",
    "The Bt tandem (art. 5.41): two axles of 16 t, 1.35 m apart. Multiply by bt (`coef_bt`).",
    &welv::bt_tandem);

inline constexpr auto bt_tandem_wheels = bind::function(
    "bt_tandem_wheels",
    "The wheels `(dx, dy, load)` of the Bt tandem for an influence surface, wheels 1 m each side\n"
    "of the axis.",
    &welv::bt_tandem_wheels);

// The spacing is measured front to front, so the clear gap between the blocks is 19 − 11 = 8 m,
// and the convoy weighs 280 t in all.
inline constexpr auto convoi_d = bind::function(
    "convoi_d",
    "Exceptional convoy D (art. 10.2): two blocks of 140 t over 11 m, 19 m apart front to front;\n"
    "no dynamic amplification (δ = 1, art. 10.5).",
    &welv::convoi_d);

// The clear gap here is 33 − 15 = 18 m, for a total of 400 t.
inline constexpr auto convoi_e = bind::function(
    "convoi_e",
    "Exceptional convoy E (art. 10.3): two blocks of 200 t over 15 m, 33 m apart front to front;\n"
    "no dynamic amplification (δ = 1, art. 10.5).",
    &welv::convoi_e);

inline constexpr auto convoi_type = bind::function(
    "convoi_type",
    "A special convoy type by name: C2, D2F1, D3F1, D3F2, E2F1, E3F1 or E3F2, in any case and\n"
    "with dots allowed (\"e.3.f.2\"). The loads are nominal: the characteristic value is the\n"
    "nominal one times 1.1 (`EXCEPTIONAL_CONVOY_FACTOR`), without dynamic amplification (§4.4).",
    &welv::convoi_type, arg<std::string_view>("name"));

// The arg entries must follow the order and types of the C++ parameters. The Python name is class_
// because class is a reserved word in Python.
inline constexpr auto coef_bc = bind::function(
    "coef_bc",
    "The coefficient bc (art. 5.22) for a bridge of `class_` 1, 2 or 3 and `files` loaded files\n"
    "of Bc trucks, or None where the table has no value.",
    &welv::coef_bc, arg<std::uint8_t>("class_"), arg<std::uint64_t>("files"));

inline constexpr auto coef_bt = bind::function(
    "coef_bt",
    "The coefficient bt (art. 5.42) for a bridge of `class_` 1 or 2; None for class 3.",
    &welv::coef_bt, arg<std::uint8_t>("class_"));

// The intensity falls as the length grows: 36/12 + 0.23 = 3.23 t/m² at l = 0, and 36/36 + 0.23 =
// 1.23 t/m² at l = 24 m.
inline constexpr auto al_magnitude = bind::function(
    "al_magnitude",
    "System A (art. 4.21): A(l) = 36/(l + 12) + 0.23 t/m² for the loaded length `loaded_length`\n"
    "l in m.",
    &welv::al_magnitude, arg<double>("loaded_length"));

// A lane wider than v0 lowers the load: class 2 with 3.5 m lanes has a2 = 3.0/3.5 = 0.857.
inline constexpr auto system_a_intensity = bind::function(
    "system_a_intensity",
    "System A intensity (Art. 4.21/4.22) in t/m²: max(a1·A(l), 0.4 − 0.0002·l)·a2, with a1 by\n"
    "bridge `class_` and number of `loaded_lanes`, A(l) for the loaded length l, and\n"
    "a2 = v0/v for the lane width v (v0 = 3.5, 3.0 or 2.75 m by class; a2 = 0 when v <= 0).",
    &welv::system_a_intensity, arg<std::uint8_t>("class_"), arg<std::uint64_t>("loaded_lanes"),
    arg<double>("loaded_length"), arg<double>("lane_width"));

inline constexpr auto coef_majoration_dynamique = bind::function(
    "coef_majoration_dynamique",
    "Dynamic amplification coefficient (art. 5.5; for the military loads per art. 9.6, S being\n"
    "the military weight): δ = 1 + 0.4/(1 + 0.2·L) + 0.6/(1 + 4·G/S), for the span L, dead load\n"
    "G and live load S; the last term is 0 when S <= 0.",
    &welv::coef_majoration_dynamique, arg<double>("span_l"), arg<double>("dead_g"),
    arg<double>("live_s"));

inline constexpr auto courbon_coefficient = bind::function(
    "courbon_coefficient",
    "Courbon transverse distribution coefficient of beam `beam_index` among beams at transverse\n"
    "offsets `beam_x`, for a load at eccentricity `load_e`: 1/n + e·(x_i − x̄)/Σ(x_j − x̄)²\n"
    "(1/n when the beams do not spread; 0 for an index beyond the list).",
    &welv::courbon_coefficient, arg<std::vector<double>>("beam_x"), arg<double>("load_e"),
    arg<std::uint64_t>("beam_index"));

}  // namespace functions
}  // namespace welv
