/*
 * Turns a refusal into its one-line message: the kind picks the sentence and the stored value
 * fills its single number.
 */
#include "elements/corot_invalid.hpp"

#include <fmt/format.h>

#include "common/number_text.hpp"

namespace welv_elements::corot {

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const CorotInvalid& e) {
  using welv_common::Num;
  switch (e.kind) {
    case CorotInvalid::Kind::ChordCollapsed:
      return fmt::format("deformed chord collapsed (ln/l0 = {:.3e})", Num{e.value});
    case CorotInvalid::Kind::AuxiliaryParallel:
      return fmt::format("auxiliary vector parallel to the chord (|e1 x p| = {:.3e})",
                         Num{e.value});
    // The 0.7 is literal text, so a change to kLocalRotationGuard does not reach it.
    case CorotInvalid::Kind::LocalRotationTooLarge:
      return fmt::format(
          "local deformational rotation |s| = {:.4g} exceeds the co-rotational "
          "small-local-rotation guard 0.7 (refine the mesh or add substeps)",
          Num{e.value});
    // The check trips at kChartLimit, slightly below the pi named here: 3.11 rad is already
    // refused.
    case CorotInvalid::Kind::NodalRotationAtChartLimit:
      return fmt::format(
          "nodal rotation |theta| = {:.4g} rad reaches the rotation-vector chart limit (pi); "
          "rotations beyond pi are not supported",
          Num{e.value});
  }
  // Reached only when kind holds a number outside the four enumerators.
  return "unknown co-rotational refusal";
}

}  // namespace welv_elements::corot
