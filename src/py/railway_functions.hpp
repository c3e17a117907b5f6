// Module functions for the railway load models of EN 1991-2 (kN, kN/m, metres): the SW/0, SW/2,
// LM71 and unloaded-train patterns, the HSLM-A and HSLM-B universal trains, the dynamic factors
// and the model-free resonance sweep, which only refuses. The declarations live here so that the
// module's registry can place each function by its declaration; the bodies are in
// railway_functions.cpp.
//
// Every railway error is raised as ValueError with the error's text, without a prefix.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <expected>
#include <string_view>
#include <tuple>
#include <vector>

#include "analysis/traffic/fascicule61.hpp"
#include "analysis/traffic/railway.hpp"
#include "py/binding.hpp"
#include "py/load_patterns.hpp"

namespace welv {

using welv_analysis::traffic::ConvoyPattern;

// ValueError carrying the text of a railway error.
[[noreturn]] void railway_err(const welv_analysis::traffic::RailwayError& e);

// The value of a railway result, or its error raised by `railway_err`.
template <class T>
T railway_value(std::expected<T, welv_analysis::traffic::RailwayError>&& r) {
  if (!r) railway_err(r.error());
  return std::move(*r);
}

// The maintenance keyword, ASCII-lower-cased: "careful" (Phi2) or "standard" (Phi3); another
// word raises ValueError "maintenance must be 'standard' or 'careful', got '{}'" with the
// lower-cased text.
welv_analysis::traffic::TrackMaintenance track_maintenance(std::string_view text);

ConvoyPattern sw0(double alpha);
ConvoyPattern sw2();
ConvoyPattern lm71_pattern(double alpha, double tail_length);
ConvoyPattern unloaded_train(double length);
double phi2(double l_phi);
double phi3(double l_phi);
double dynamic_factor(double l_phi, std::string_view maintenance);
ConvoyPattern hslm_a(std::uint8_t k);
// (N, D, d, P): intermediate coaches, coach length, bogie axle spacing, axle load.
std::tuple<std::uint64_t, double, double, double> hslm_a_params(std::uint8_t k);
std::tuple<std::uint64_t, double> hslm_b_nd(double span_l);
ConvoyPattern hslm_b(double span_l);
void hslm_resonance_sweep(std::vector<std::tuple<double, double>> axles,
                          std::vector<std::tuple<double, double, double>> segments,
                          std::vector<double> speeds_m_s);

namespace functions {

using bind::arg;

inline constexpr auto lm71_pattern = bind::function(
    "lm71_pattern",
    "EN 1991-2 LM71 (Figure 6.1) as a pattern with finite tails: four axles of 250·α kN at 0,\n"
    "1.6, 3.2 and 4.8 m and two blocks of 80·α kN/m of length `tail_length`, starting 0.8 m\n"
    "outside the end axles. The code's tails have no length limit: pick a tail at least as long\n"
    "as the deck. `alpha` is the §6.3.2(3)P classification factor, required. The most adverse\n"
    "application (§6.8.1(4)P) is `InfluenceLine.lm71`.",
    &welv::lm71_pattern, arg<double>("alpha"), arg<double>("tail_length"));

inline constexpr auto sw0 = bind::function(
    "sw0",
    "EN 1991-2 SW/0 (Table 6.1): two blocks of 133·α kN/m over 15 m, 5.3 m apart, applied once\n"
    "and not split (§6.8.1(5)P). `alpha` is required (§6.3.3(5)P).",
    &welv::sw0, arg<double>("alpha"));

inline constexpr auto sw2 = bind::function(
    "sw2",
    "EN 1991-2 SW/2 (Table 6.1): two blocks of 150 kN/m over 25 m, 7 m apart, applied once and\n"
    "not split (§6.8.1(6)P). No α: SW/2 is not in the §6.3.2(3)P list.",
    &welv::sw2);

inline constexpr auto unloaded_train = bind::function(
    "unloaded_train",
    "EN 1991-2 unloaded train (§6.3.4): one block of 10 kN/m over `length` m. Its extreme over\n"
    "any loaded lengths is `InfluenceLine.unloaded_train`.",
    &welv::unloaded_train, arg<double>("length"));

inline constexpr auto phi2 = bind::function(
    "phi2",
    "EN 1991-2 dynamic factor Φ2 for carefully maintained track (§6.4.5.2, eq. 6.4):\n"
    "1.44/(√L − 0.2) + 0.82 within [1.0, 1.67], L = `l_phi` the determinant length (Table 6.2,\n"
    "§6.4.5.3). Φ enhances the static effects of LM71, SW/0 and SW/2; it is not applied to real\n"
    "trains, fatigue trains, HSLM or the unloaded train (§6.4.5.2(4)P).",
    &welv::phi2, arg<double>("l_phi"));

inline constexpr auto phi3 = bind::function(
    "phi3",
    "EN 1991-2 dynamic factor Φ3 for standard maintenance (§6.4.5.2, eq. 6.5, the §6.4.5.2(3)P\n"
    "default): 2.16/(√L − 0.2) + 0.73 within [1.0, 2.0], L = `l_phi` the determinant length.\n"
    "Not applied to real trains, fatigue trains, HSLM or the unloaded train (§6.4.5.2(4)P).",
    &welv::phi3, arg<double>("l_phi"));

inline constexpr auto dynamic_factor = bind::function(
    "dynamic_factor",
    "EN 1991-2 dynamic factor for the determinant length `l_phi`: Φ2 when `maintenance` is\n"
    "\"careful\", Φ3 when it is \"standard\" (the default, §6.4.5.2(3)P); the word is matched\n"
    "without regard to case.",
    &welv::dynamic_factor, arg<double>("l_phi"),
    arg<std::string_view>("maintenance", "standard").shown_as("..."));

inline constexpr auto hslm_a = bind::function(
    "hslm_a",
    "EN 1991-2 HSLM-A universal train A`k` (Figure 6.12, Table 6.3), `k` = 1..10, as a static\n"
    "pattern: axles of P kN (power cars, M + 1 bogies), no blocks. The dynamic use is\n"
    "`Model.hslm_resonance_sweep`.",
    &welv::hslm_a, arg<std::uint8_t>("k"));

inline constexpr auto hslm_a_params = bind::function(
    "hslm_a_params",
    "EN 1991-2 Table 6.3 row of universal train A`k` (`k` = 1..10): `(N, D, d, P)`, the number\n"
    "of intermediate coaches, the coach length (m), the bogie axle spacing (m) and the point\n"
    "force (kN).",
    &welv::hslm_a_params, arg<std::uint8_t>("k"));

inline constexpr auto hslm_b = bind::function(
    "hslm_b",
    "EN 1991-2 HSLM-B (Figures 6.13/6.14) for the span `span_l`, 1 m <= L < 7 m: n point forces\n"
    "of 170 kN at spacing d from the nearest span of the digitised chart. For L >= 7 m use\n"
    "HSLM-A (Table 6.4).",
    &welv::hslm_b, arg<double>("span_l"));

inline constexpr auto hslm_b_nd = bind::function(
    "hslm_b_nd",
    "EN 1991-2 HSLM-B parameters `(n, d)` for the span `span_l` (1 m <= L < 7 m): the number of\n"
    "point forces and their spacing (m), read at the nearest span of the digitised Figure 6.14.",
    &welv::hslm_b_nd, arg<double>("span_l"));

inline constexpr auto hslm_resonance_sweep = bind::function(
    "hslm_resonance_sweep",
    "Always refuses: a resonance sweep needs the masses, damping and stiffness of a structure.\n"
    "Use `Model.hslm_resonance_sweep`, or place `hslm_a` / `hslm_b` statically with\n"
    "`InfluenceLine.pattern_extreme`.",
    &welv::hslm_resonance_sweep, arg<std::vector<std::tuple<double, double>>>("axles"),
    arg<std::vector<std::tuple<double, double, double>>>("segments"),
    arg<std::vector<double>>("speeds_m_s"));

}  // namespace functions
}  // namespace welv
