// Load cases and the 13 load kinds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/geometry.hpp"
#include "model/record_decls.hpp"

namespace welv_model {

// Bar force loads carry a frame, Global unless set; imposed strains, dislocations and thermal
// loads have none.
enum class LoadFrame : std::uint8_t { Global = 0, Local = 1, Projected = 2 };

using V3 = std::array<double, 3>;
using V4 = std::array<double, 4>;

struct NodalForce {
  Id node = 0;
  double fx = 0, fy = 0, fz = 0, mx = 0, my = 0, mz = 0;
};
// With BarLinear and BarParabolic, one of the three kinds for which load_is_distributed returns
// true.
struct BarUniform {
  LoadFrame frame = LoadFrame::Global;
  Id bar = 0;
  double wx = 0, wy = 0, wz = 0;
};
struct BarLinear {
  LoadFrame frame = LoadFrame::Global;
  Id bar = 0;
  V3 w1{};
  V3 w2{};
};
struct BarParabolic {
  LoadFrame frame = LoadFrame::Global;
  Id bar = 0;
  V3 w0{};
  V3 wm{};
  V3 w1{};
};
struct ImposedStrain {
  Id bar = 0;
  double eps_x = 0, kappa_x = 0, kappa_y = 0, kappa_z = 0;
};
struct ImposedStrainLinear {
  Id bar = 0;
  double x1 = 0, x2 = 0;
  V4 e1{};
  V4 e2{};
};
struct ImposedStrainParabolic {
  Id bar = 0;
  V4 e0{};
  V4 emid{};
  V4 e1{};
};
struct Dislocation {
  Id bar = 0;
  double at = 0;
  V4 jump{};
};
struct ShearDislocation {
  Id bar = 0;
  double at = 0;
  double vy = 0, vz = 0;
};
struct SupportDisp {
  Id node = 0;
  Opt6 values;
};
struct Thermal {
  Id bar = 0;
  double dt = 0, gy = 0, gz = 0;
};
// Names no bar or node. The components are independent: setting gx alone leaves gz at -9.81, so a
// purely horizontal load needs gz reset to 0.
struct SelfWeight {
  double gx = 0, gy = 0, gz = -9.81;
};
// Takes a frame like the distributed kinds, but load_is_distributed returns false for it: it is a
// force at one position, not per unit length.
struct BarConcentrated {
  LoadFrame frame = LoadFrame::Global;
  Id bar = 0;
  double at = 0;
  double fx = 0, fy = 0, fz = 0;
};

// `Load`, the variant of the 13 kinds above, is named in model/record_decls.hpp; its index is the
// load kind's fixed tag (0..12).

struct LoadCase {
  // Model::clone copies these; clone_without_cases leaves the whole case behind.
  std::vector<Load> loads;
  std::optional<std::string> name;
  Id id = 0;
};

}  // namespace welv_model
