// The Python classes ThinWallSection (the builder of a thin-walled section's mid-line graph) and
// ThinWallProperties (its computed properties), and the function thinwall_resal. Every
// thin-wall error is raised as ValueError with its own text and no prefix.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <tuple>
#include <vector>

#include "py/binding.hpp"
#include "py/object.hpp"
#include "thinwall/wall_graph.hpp"

namespace welv {

struct PyThinWallSection {
  welv_thinwall::WallGraph graph;
};

struct PyThinWallProps {
  welv_thinwall::ThinWallProps props;
  double vy = 0.0;
  double wy = 0.0;
  double vz = 0.0;
  double wz = 0.0;
};

namespace thinwall_err {
[[noreturn]] void raise(const welv_thinwall::ThinWallError& e);
}  // namespace thinwall_err

using ResalFlange = std::tuple<double, double, double>;
std::tuple<double, double, std::optional<double>> thinwall_resal(double v_applied,
                                                                  std::vector<ResalFlange> flanges);

namespace functions {

inline constexpr auto thinwall_resal = bind::function(
    "thinwall_resal",
    "Automatic Resal correction: corrected web shear `(delta_v, v_web, factor)` for a variable-\n"
    "depth web. `flanges` are `(area, tan_alpha, sigma)` tuples (flange chord area, slope\n"
    "`tan(alpha) = dh/dx`, flange-centroid normal stress, tension-positive). `delta_v =\n"
    "sum(sigma*area*tan_alpha)` is the shear the inclined flanges carry; `v_web = v_applied -\n"
    "delta_v`; `factor = delta_v/v_applied` (or None if `v_applied == 0`).",
    &welv::thinwall_resal, bind::arg<double>("v_applied"),
    bind::arg<std::vector<ResalFlange>>("flanges"));

}  // namespace functions

}  // namespace welv

namespace welv::bind {

template <>
struct ClassTraits<welv::PyThinWallSection> {
  static constexpr const char* name = "ThinWallSection";
};
template <>
PyTypeObject* type_object<welv::PyThinWallSection>();

template <>
struct ClassTraits<welv::PyThinWallProps> {
  static constexpr const char* name = "ThinWallProperties";
};
template <>
PyTypeObject* type_object<welv::PyThinWallProps>();

}  // namespace welv::bind
