// InfluenceSurface: bilinear ordinates of one influence surface and the placement of wheel sets
// on it. It shows no attributes; every method is a thin binding over the engine's operations on
// the surface the object owns.
#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "py/binding.hpp"
#include "py/influence.hpp"

namespace welv {

namespace {

using namespace welv::bind;
using WheelArg = std::tuple<double, double, double>;  // (dx, dy, load)
using Pair = std::pair<double, double>;

// Keeps the wheels in the order given. A bad number is reported by its place in the list, such as
// "wheels[0] dy" for the first wheel.
std::vector<welv_analysis::Wheel> to_wheels(const std::vector<WheelArg>& wheels) {
  std::vector<welv_analysis::Wheel> out;
  out.reserve(wheels.size());
  for (std::size_t i = 0; i < wheels.size(); ++i) {
    const auto& [dx, dy, load] = wheels[i];
    finite(fmt::format("wheels[{}] dx", i), dx);
    finite(fmt::format("wheels[{}] dy", i), dy);
    finite(fmt::format("wheels[{}] load", i), load);
    out.push_back({dx, dy, load});
  }
  return out;
}

// The sweep's positions, (max(steps_x, 1) + 1) x (max(steps_y, 1) + 1), bounded as a line's.
void check_positions(std::uint64_t steps_x, std::uint64_t steps_y) {
  // Each count is bounded before the multiplication, which relies on that to stay within 64 bits.
  const std::uint64_t sx = bounded_steps("steps_x", steps_x);
  const std::uint64_t sy = bounded_steps("steps_y", steps_y);
  // Below 2^48 each: the product cannot wrap.
  const std::uint64_t positions = (std::max<std::uint64_t>(sx, 1) + 1) *
                                  (std::max<std::uint64_t>(sy, 1) + 1);
  // Counts positions, not steps: 100 by 20 steps is 101 × 21 = 2121 positions, and 0 by 0 counts
  // as 1 by 1, which is 4. A count at the limit on one axis passes the checks above but is refused
  // here, since the other axis has at least two positions.
  if (positions > kMaxSteps) {
    // The message gives the number of positions, which is the product and not either argument.
    raise_value_error(fmt::format("steps_x and steps_y must place at most {} positions (got {})",
                                  kMaxSteps, positions));
  }
}

constexpr auto at = method<PyInfluenceSurface>(
    "at", Access::Shared,
    "Bilinear surface ordinate at `(x, y)` (0 outside the sampled rectangle).",
    [](const PyInfluenceSurface& s, double x, double y) { return s.surface.at(x, y); },
    arg<double>("x"), arg<double>("y"));

// The sweep is two-dimensional, so its cost grows with the product of the two step counts, and
// that product is what check_positions limits.
constexpr auto place_pattern = method<PyInfluenceSurface>(
    "place_pattern", Access::Shared,
    "Worst truck position: the wheel pattern `[(dx, dy, load), …]` slid over the\n"
    "deck in `steps_x × steps_y` increments, entering and leaving the sampled rectangle in both\n"
    "directions; returns `(max, min)`.",
    [](const PyInfluenceSurface& s, const std::vector<WheelArg>& wheels, std::uint64_t steps_x,
       std::uint64_t steps_y) {
      // Runs before the wheels are converted, so an oversized sweep fails at once.
      check_positions(steps_x, steps_y);
      // The engine is given the step counts as the caller wrote them; the replacement of 0 by 1 in
      // check_positions serves only its own count.
      const welv_analysis::Extremes e =
          s.surface.place_pattern_extreme(to_wheels(wheels), steps_x, steps_y);
      return Pair{e.max, e.min};
    },
    arg<std::vector<WheelArg>>("wheels"), arg<std::uint64_t>("steps_x", 100),
    arg<std::uint64_t>("steps_y", 20));

// Takes the same arguments as place_pattern plus `both_sens`. With it false, only the wheels as
// given are placed.
constexpr auto convoy = method<PyInfluenceSurface>(
    "convoy", Access::Shared,
    "Wheel pattern placed for either direction of travel (`SENS`): `place_pattern` of the\n"
    "pattern and, when `both_sens`, of its longitudinally reversed image (every dx negated),\n"
    "returning the more onerous `(max, min)`.",
    [](const PyInfluenceSurface& s, const std::vector<WheelArg>& wheels, std::uint64_t steps_x,
       std::uint64_t steps_y, bool both_sens) {
      // The limit applies to the sweep of one direction; `both_sens` does not enter the count,
      // although the reversed image is swept as well.
      check_positions(steps_x, steps_y);
      const welv_analysis::Extremes e =
          s.surface.convoy_extreme(to_wheels(wheels), steps_x, steps_y, both_sens);
      // The two values may come from different positions of the pattern, and from different
      // directions.
      return Pair{e.max, e.min};
    },
    arg<std::vector<WheelArg>>("wheels"), arg<std::uint64_t>("steps_x", 100),
    arg<std::uint64_t>("steps_y", 20), arg<bool>("both_sens", true));

}  // namespace

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyInfluenceSurface>() {
  // Static because the type keeps pointers into the table. The null entry ends it, so new methods
  // go above that line.
  static PyMethodDef methods[] = {
      method_def<welv::at>(),
      method_def<welv::place_pattern>(),
      method_def<welv::convoy>(),
      {nullptr, nullptr, 0, nullptr},
  };
  static PyTypeObject* type = nullptr;
  // Creates the type on the first call; later calls return the stored pointer.
  if (type == nullptr) {
    type = make_class<welv::PyInfluenceSurface>(
        "A 2-D influence surface (`welv.InfluenceSurface`) with convoy / wheel-pattern helpers.",
        nullptr, methods);
  }
  return type;
}

}  // namespace welv::bind
