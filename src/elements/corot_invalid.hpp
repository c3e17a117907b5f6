// Why the co-rotational beam refuses an element state.
//
// Every refusal carries the one measured value its message prints. The Newton driver reports a
// refusal at an accepted state as an error and, inside its line search, only shortens the step.
#pragma once

#include <cstdint>
#include <string>

namespace welv_elements::corot {

// Rotation-vector chart limit, pi - 0.04: near pi the rotation vector of a rotation jumps to the
// opposite side and its left Jacobian becomes singular at 2 pi.
inline constexpr double kChartLimit = 3.101592653589793;
// A deformed chord shorter than this fraction of the initial length has no direction.
inline constexpr double kChordCollapse = 1e-6;
// Smallest |e1 x p| for which the auxiliary vector still fixes the roll of the corotated frame.
inline constexpr double kAuxiliaryParallel = 1e-6;
// Largest local rotation (sine of the angle) measured in the corotated frame: the element is a
// small-deformation beam in that frame.
inline constexpr double kLocalRotationGuard = 0.7;

struct CorotInvalid {
  // In the order of the kinds' numbers; the checks themselves run chart, chord, auxiliary vector,
  // local rotation.
  enum class Kind : std::uint8_t {
    ChordCollapsed,             // value: ln / l0
    AuxiliaryParallel,          // value: |e1 x p|
    LocalRotationTooLarge,      // value: max(|s_i|, |s_j|)
    NodalRotationAtChartLimit,  // value: |theta| of the node
  };
  Kind kind = Kind::ChordCollapsed;
  double value = 0.0;

  bool operator==(const CorotInvalid&) const = default;
};

// The one-line message of a refusal.
[[nodiscard]] std::string to_string(const CorotInvalid& e);

}  // namespace welv_elements::corot
