// Bars: end releases, rigid end offsets and Winkler soil.
#pragma once

#include <array>
#include <optional>
#include <utility>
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

// A bed's moduli by the names a script gives them, in the order kfx, kfy, kfz, kmx.
[[nodiscard]] inline std::array<std::pair<const char*, double>, 4> bed_moduli(
    const SoilProps& bed) {
  return {{{"kfx", bed.kfx}, {"kfy", bed.kfy}, {"kfz", bed.kfz}, {"kmx", bed.kmx}}};
}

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

// The two ends of a bar: each node carried by the rigid end offset given there. A rigid end
// offset is a rigid link from the node to the bar's end, and the bar runs between its ends: its
// length, its local frame, its span loads and every position along it are those of the segment
// from `origin` to `extremity`. Without offsets the ends are the nodes.
struct BarEnds {
  Vec3 origin;
  Vec3 extremity;
};

[[nodiscard]] inline BarEnds bar_ends(const Bar& bar, const Vec3& n1, const Vec3& n2) {
  BarEnds ends{n1, n2};
  if (bar.ecc_or) ends.origin = {n1.x + bar.ecc_or->x, n1.y + bar.ecc_or->y, n1.z + bar.ecc_or->z};
  if (bar.ecc_ex) {
    ends.extremity = {n2.x + bar.ecc_ex->x, n2.y + bar.ecc_ex->y, n2.z + bar.ecc_ex->z};
  }
  return ends;
}

}  // namespace welv_model
