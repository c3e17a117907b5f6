#include "elements/corot_invalid.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/number_text.hpp"

namespace welv_elements::corot {

namespace {

// Fixed form with three decimals; NaN and the infinities as every message writes them.
std::string fixed3(double v) {
  if (!std::isfinite(v)) return welv_common::message_number(v);
  return fmt::format("{:.3f}", v);
}

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string to_string(const CorotInvalid& e) {
  using welv_common::Num;
  switch (e.kind) {
    case CorotInvalid::Kind::ChordCollapsed:
      return fmt::format("deformed chord collapsed (ln/l0 = {:.3e})", Num{e.value});
    case CorotInvalid::Kind::AuxiliaryParallel:
      return fmt::format("auxiliary vector parallel to the chord (|e1 x p| = {:.3e})",
                         Num{e.value});
    case CorotInvalid::Kind::LocalRotationTooLarge:
      return fmt::format(
          "local deformational rotation |s| = {} exceeds the EICR small-local-rotation guard 0.7 "
          "(refine the mesh or add substeps)",
          fixed3(e.value));
    case CorotInvalid::Kind::NodalRotationAtChartLimit:
      return fmt::format(
          "nodal rotation |theta| = {} rad reaches the v1 rotation-vector chart limit (pi); "
          "rotations beyond pi need a later NL-2.x lift",
          fixed3(e.value));
  }
  return "unknown co-rotational refusal";
}

}  // namespace welv_elements::corot
