// Module functions that combine peak responses: the modal rules SRSS, CQC, double sum and ten
// percent over per-mode values, and the directional SRSS and 30 % rules over the results of
// separate excitation directions. The declarations live here so that the module's registry can
// place each function by its declaration; the bodies are in combination_rules.cpp.
//
// A NaN response gives a NaN combination, never 0.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

#include "py/binding.hpp"

namespace welv {

double srss(std::vector<double> vals);
double cqc(std::vector<double> vals, std::vector<double> omegas, double xi);
double combine_double_sum(std::vector<double> vals, std::vector<double> omegas,
                          std::vector<double> xis, double t_d);
double combine_ten_percent(std::vector<double> vals, std::vector<double> omegas);
double combine_directional_30pct(std::vector<double> per_direction);

namespace functions {

using bind::arg;

inline constexpr auto srss = bind::function(
    "srss", "SRSS combination `√(Σ rᵢ²)` of per-mode modal responses.", &welv::srss,
    arg<std::vector<double>>("vals"));

inline constexpr auto cqc = bind::function(
    "cqc",
    "CQC combination of per-mode responses with modal angular frequencies `omegas` and damping "
    "`xi`.",
    &welv::cqc, arg<std::vector<double>>("vals"), arg<std::vector<double>>("omegas"),
    arg<double>("xi"));

inline constexpr auto combine_ten_percent = bind::function(
    "combine_ten_percent",
    "**Ten-percent rule (DPC)** combination (US NRC RG 1.92): SRSS plus `2|rᵢrⱼ|` for every pair "
    "within\n10 % frequency separation. `vals`/`omegas` must have equal length.",
    &welv::combine_ten_percent, arg<std::vector<double>>("vals"),
    arg<std::vector<double>>("omegas"));

inline constexpr auto combine_double_sum = bind::function(
    "combine_double_sum",
    "**Double-sum (DSC / Rosenblueth)** combination with per-mode damping `xis` and strong-motion "
    "duration\n`t_d` (s). `vals`/`omegas`/`xis` must have equal length.",
    &welv::combine_double_sum, arg<std::vector<double>>("vals"),
    arg<std::vector<double>>("omegas"), arg<std::vector<double>>("xis"), arg<double>("t_d"));

inline constexpr auto combine_directional_srss = bind::function(
    "combine_directional_srss", "SRSS combination of directional spectral results.",
    &welv::srss, arg<std::vector<double>>("per_direction"));

inline constexpr auto combine_directional_30pct = bind::function(
    "combine_directional_30pct", "Newmark 30% rule combination of directional spectral results.",
    &welv::combine_directional_30pct, arg<std::vector<double>>("per_direction"));

}  // namespace functions
}  // namespace welv
