// Module functions for single cables, without a Model: the catenary solve,
// tension control, the Ernst surrogate stiffness and stage 1 of UELM form
// finding. The declarations live here so that the module's registry can place
// each function by its declaration; the bodies are in cable_functions.cpp.
//
// Every catenary solve runs with the fixed options 100 iterations, tolerance
// 1e-12, 200 root-search iterations and root-search tolerance 1e-13.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "py/binding.hpp"
#include "py/cable_end_forces.hpp"

namespace welv {

PyCableEndForces cable_catenary(double dx, double dz, double l0, double ea, double w);

// (l0, CableEndForces) for exactly one of the three targets.
PyObject* cable_tension_control(double dx, double dz, double ea, double w,
                                std::optional<double> h, std::optional<double> t1,
                                std::optional<double> t2);

std::tuple<double, double, std::optional<std::string>> cable_k_comb(double ea, double lc,
                                                                    double w, double h);

std::tuple<double, std::vector<double>, std::vector<double>> uelm_stage1(
    double x_left, double z_left, double x_right, double z_right, std::vector<double> hanger_x,
    std::vector<double> hanger_load, std::size_t sag_node, double sag, double ea, double w);

namespace functions {

using bind::arg;
using bind::opt;

inline constexpr auto cable_catenary = bind::function(
    "cable_catenary",
    "Solve one elastic catenary cable: chord `(dx, dz)` from end 1 to end 2 (`dx > 0` "
    "horizontal,\n`dz` up), unstrained length `l0`, axial rigidity `ea`, weight `w` per unit "
    "unstrained length.\nReturns its `CableEndForces`.",
    &welv::cable_catenary, arg<double>("dx"), arg<double>("dz"), arg<double>("l0"),
    arg<double>("ea"), arg<double>("w"));

inline constexpr auto cable_tension_control = bind::function(
    "cable_tension_control",
    "Tension control: the unstrained length at which the cable of chord `(dx, dz)`, rigidity "
    "`ea`\nand weight `w` reaches the target tension, given as exactly one of `h` (horizontal "
    "tension),\n`t1` or `t2` (tension magnitude at end 1 or end 2). Returns `(l0, "
    "CableEndForces)`.",
    &welv::cable_tension_control, arg<double>("dx"), arg<double>("dz"), arg<double>("ea"),
    arg<double>("w"), opt<double>("h"), opt<double>("t1"), opt<double>("t2"));

inline constexpr auto cable_k_comb = bind::function(
    "cable_k_comb",
    "Ernst equivalent chord stiffness of a sagging cable of chord length `lc` under the "
    "horizontal\ntension `h`: `ea/lc` in series with the sag stiffness `12·h³/(w²·lc³)`. Returns "
    "`(k_comb,\nsag_parameter, note)`, the note a text when the sag parameter `w·lc/h` exceeds "
    "0.1, else `None`.",
    &welv::cable_k_comb, arg<double>("ea"), arg<double>("lc"), arg<double>("w"),
    arg<double>("h"));

inline constexpr auto uelm_stage1 = bind::function(
    "uelm_stage1",
    "UELM stage 1 of an earth-anchored span in the X-Z plane: H from the simple-beam moment of "
    "the\nhanger loads (positive downward) and the cable weight at hanger `sag_node`, divided by "
    "`sag`;\nthe funicular elevation of each hanger node; the unstrained length of each segment "
    "at that\nH. Returns `(h, node_z, segment_l0)`.",
    &welv::uelm_stage1, arg<double>("x_left"), arg<double>("z_left"), arg<double>("x_right"),
    arg<double>("z_right"), arg<std::vector<double>>("hanger_x"),
    arg<std::vector<double>>("hanger_load"), arg<std::size_t>("sag_node"), arg<double>("sag"),
    arg<double>("ea"), arg<double>("w"));

}  // namespace functions
}  // namespace welv
