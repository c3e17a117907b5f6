// The records of soil that carries only a bounded reaction: capped nodal soil springs and capped
// uniform Winkler beds along bars. Stored as given; the soil drivers check them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace welv_model {

// A nonlinear nodal soil spring: the reaction of the node's diagonal elastic
// support on `dof` is clamped to [f_lo, f_hi]. No-tension soil is f_lo = 0; a
// bearing capacity is a finite f_hi.
struct SoilSpring {
  std::int64_t node = 0;
  std::size_t dof = 0;  // 0..5: dx, dy, dz, rx, ry, rz
  double f_lo = 0.0;
  double f_hi = 0.0;

  bool operator==(const SoilSpring&) const = default;
};

// Local axis of a bar's bed that a distributed cap limits. Mx is representable
// but always refused by the driver (no distributed twisting-moment load).
enum class SoilAxis : std::uint8_t { Fx = 0, Fy = 1, Fz = 2, Mx = 3 };

// A pseudo-plastic cap on a bar's uniform Winkler bed: the mean bed reaction
// per unit length along `axis` yields at p_lim, on the positive side when
// `pos`, on the negative side when `neg`. The mean is over the whole bar, so a
// foundation is discretised into several bars, one cell each.
struct BarSoilCap {
  std::int64_t bar = 0;
  double p_lim = 0.0;
  SoilAxis axis = SoilAxis::Fz;
  bool pos = true;
  bool neg = true;

  bool operator==(const BarSoilCap&) const = default;
};

}  // namespace welv_model
