// Module functions with the fixed data of the EN 1991-2 road load models: the frequent factors,
// the notional-lane division of a carriageway and the LM3 special vehicles of the library (tonnes,
// metres). The declarations live here so that the module's registry can place each function by
// its declaration; the bodies are in road_functions.cpp.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "analysis/traffic/lm3.hpp"
#include "py/binding.hpp"

namespace welv {

// A vehicle name typed by a user: upper-cased in ASCII, stripped of spaces, full stops and
// underscores wherever they stand, then matched exactly against C1, C2, D2F1, D3F1, D3F2, E2F1,
// E3F1, E3F2 and the crane's three names VS48, GRUE48 and VS48GRUE. Anything else raises
// ValueError "unknown LM3 special vehicle '{}'; expected one of
// C1/C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2/VS_48_GRUE (the vehicle is required - no default)"
// with the normalised text.
welv_analysis::traffic::SpecialVehicle special_vehicle(std::string_view text);

std::tuple<double, double, double> psi_frequent();
std::tuple<std::uint64_t, double, double> en_notional_lanes(double roulable_width);
std::tuple<std::vector<std::tuple<double, double>>, std::vector<std::tuple<double, double, double>>,
           double>
special_vehicle_pattern(std::string_view name);

namespace functions {

using bind::arg;

inline constexpr auto psi_frequent = bind::function(
    "psi_frequent",
    "EN 1990 Table A2.1 frequent factors of the road traffic models: `(ψ_UDL, ψ_TS, ψ_LM2)` =\n"
    "`(0.4, 0.75, 0.75)`, for the LM1 uniformly distributed load, the LM1 tandem system and LM2.\n"
    "`Carriageway.lm3` applies the first two to the LM1 that accompanies a special vehicle.",
    &welv::psi_frequent);

inline constexpr auto en_notional_lanes = bind::function(
    "en_notional_lanes",
    "EN 1991-2 Table 4.1 division of a carriageway of `roulable_width` m (between kerbs or\n"
    "restraints, hard shoulder included) into notional lanes: `(n_lanes, lane_width,\n"
    "residual_width)`. Below 5.4 m one lane of 3 m; from 5.4 m to 6 m two lanes of w/2; beyond,\n"
    "floor(w/3) lanes of 3 m. A width below 3 m is refused. This is the division of\n"
    "`InfluenceLine.lm1_en_worst_placement`; a `Carriageway` splits its whole width into equal\n"
    "lanes instead (Fascicule 61).",
    &welv::en_notional_lanes, arg<double>("roulable_width"));

inline constexpr auto special_vehicle_pattern = bind::function(
    "special_vehicle_pattern",
    "EN 1991-2 LM3 special vehicle `name` of the library (C1, C2, D2F1, D3F1, D3F2, E2F1, E3F1,\n"
    "E3F2 or VS_48_GRUE, also written VS48 or GRUE48; case, spaces, dots and underscores do not\n"
    "matter) as `(axles, blocks, total_t)`: axles `[(offset, load_t), …]`, blocks\n"
    "`[(start, length, total_t), …]` in metres and tonnes, and the vehicle's total weight.\n"
    "`Carriageway.lm3_custom` with these axles and blocks places the vehicle as `Carriageway.lm3`\n"
    "does by name.",
    &welv::special_vehicle_pattern, arg<std::string_view>("name"));

}  // namespace functions
}  // namespace welv
