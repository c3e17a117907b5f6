// Bars: end releases, rigid end offsets and Winkler soil.
#pragma once

#include <optional>
#include <vector>

#include "model/geometry.hpp"

namespace welv_model {

// End-moment releases (hinges) about local y and z at either end.
struct EndReleases {
  bool ry_or = false;
  bool rz_or = false;
  bool ry_ex = false;
  bool rz_ex = false;
};

// Winkler foundation moduli per unit length along/about local axes.
struct SoilProps {
  double kfx = 0.0;
  double kfy = 0.0;
  double kfz = 0.0;
  double kmx = 0.0;
};

// One soil zone: its moduli and the absolute abscissa where it ends.
struct SoilZone {
  SoilProps props;
  double x_end = 0.0;
};

struct Bar {
  Id id = 0;
  Id n1 = 0;
  Id n2 = 0;
  Id section = 0;
  Id material = 0;
  double beta = 0.0;
  EndReleases releases;
  std::optional<Vec3> ecc_or;
  std::optional<Vec3> ecc_ex;
  std::optional<SoilProps> soil;
  std::vector<SoilZone> soil_zones;  // takes precedence over `soil` when not empty
};

}  // namespace welv_model
