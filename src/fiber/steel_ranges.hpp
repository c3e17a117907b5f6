// The modulus and strength of a steel law in Pa, judged alike by the ambient bilinear law and the
// hot steel laws: each within the range of steels, so that a value in MPa or GPa falls out, and
// the modulus above the strength. A strength that reads as a modulus above the one given is the
// two arguments swapped, named as such before the ranges are judged.
#pragma once

#include <string_view>

#include "common/unit_range.hpp"

namespace welv_fiber {

enum class SteelPairFault : unsigned char { None, Swapped, Modulus, Strength };

// From 1 GPa to 1000 GPa, and from 1 MPa to 3 GPa.
[[nodiscard]] inline welv_common::UnitRange steel_modulus_range(std::string_view name) {
  return {name, 1e9, 1e12, "Pa", "moduli are in Pa"};
}
[[nodiscard]] inline welv_common::UnitRange steel_strength_range(std::string_view name) {
  return {name, 1e6, 3e9, "Pa", "strengths are in Pa"};
}

// The first fault of a modulus e and a strength f: swapped, e out of its range, f out of its
// range, e not above f. A NaN, an infinity or a value <= 0 is out of its range.
[[nodiscard]] inline SteelPairFault steel_pair_fault(double e, double f) {
  const bool above = e > f;
  if (!above && steel_modulus_range("").holds(f)) return SteelPairFault::Swapped;
  if (!steel_modulus_range("").holds(e)) return SteelPairFault::Modulus;
  if (!steel_strength_range("").holds(f)) return SteelPairFault::Strength;
  if (!above) return SteelPairFault::Swapped;
  return SteelPairFault::None;
}

}  // namespace welv_fiber
