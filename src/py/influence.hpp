// The Python classes InfluenceLine and InfluenceSurface, made by the influence methods of Model:
// read-only views of one engine line or surface, with the methods that place loads on them.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/influence/influence_line.hpp"
#include "analysis/influence/influence_surface.hpp"
#include "analysis/traffic/fascicule61.hpp"
#include "py/object.hpp"

namespace welv {

struct PyInfluenceLine {
  welv_analysis::InfluenceLine line;
};

struct PyInfluenceSurface {
  welv_analysis::InfluenceSurface surface;
};

// The effect selected by the keyword arguments shared by the influence methods of Model.
// `method` is the Python method's name, written into the refusals (ValueError, no prefix):
// "unknown IL kind '{}'" for a `kind` other than "reaction", "displacement", "bar_force"
// (matched exactly); "{method}({kind}) needs 'node'" / "... needs 'bar'"; for a bar force,
// "unknown component '{}'" from `force_comp`. `comp` and `xi` pass unchecked; the arguments a
// kind does not use are ignored.
welv_analysis::IlEffect effect_from_args(std::string_view method, std::string_view kind,
                                         std::optional<std::int64_t> node, std::uint64_t comp,
                                         std::optional<std::int64_t> bar, double xi,
                                         std::string_view force_comp);

// The extremes of a point load `p` anywhere on the line: the largest and smallest ordinates times
// `p`, the larger first whatever the sign of `p`; (0, 0) on an empty line.
std::pair<double, double> point_load_pair(const welv_analysis::InfluenceLine& line, double p);

// The most positions of one placement sweep (per axis on a surface): ten million positions take
// about a second and 80 MB; no deck needs a thousandth of them.
inline constexpr std::uint64_t kMaxSteps = 10'000'000;

// `steps`, or ValueError "{name} must be <= 10000000 (got {})", before anything is allocated.
std::uint64_t bounded_steps(std::string_view name, std::uint64_t steps);

// (offset, load) pairs as axles and (start, length, total) triples as segments, every value
// finite (a NaN or infinite position or load would make every placement meaningless: NaN effects
// are skipped, leaving (-inf, inf)), else ValueError "{name}[{i}] offset must be finite (got {})"
// (load, start, length, total likewise).
std::vector<welv_analysis::Axle> finite_axles(std::string_view name,
                                              const std::vector<std::tuple<double, double>>& a);
std::vector<welv_analysis::traffic::Segment> finite_segments(
    std::string_view name, const std::vector<std::tuple<double, double, double>>& s);

// The traffic load models and lane placements of InfluenceLine (influence_traffic.cpp).
std::span<const PyMethodDef> influence_line_traffic_methods();

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyInfluenceLine> {
  static constexpr const char* name = "InfluenceLine";
};

template <>
struct ClassTraits<welv::PyInfluenceSurface> {
  static constexpr const char* name = "InfluenceSurface";
};

template <>
PyTypeObject* type_object<welv::PyInfluenceLine>();

template <>
PyTypeObject* type_object<welv::PyInfluenceSurface>();

}  // namespace welv::bind
