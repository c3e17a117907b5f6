// The error of the railway load models: a classification factor outside the eight of load model
// 71, a length that is not a positive finite number, an HSLM-B span outside its chart, the
// refusal of a resonance sweep that has no structure to sweep, and a value outside the range of
// real bridges in its unit.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "common/unit_range.hpp"

namespace welv_analysis::traffic {

struct RailwayError {
  // `alpha` is not exactly one of the eight classification factors.
  struct AlphaNotClassified {
    double alpha = 0.0;
    bool operator==(const AlphaNotClassified&) const = default;
  };
  // A tail or train length that is not finite and > 0, by its argument's name.
  struct NonPositiveLength {
    std::string_view name;
    double length = 0.0;
    bool operator==(const NonPositiveLength&) const = default;
  };
  // HSLM-B is charted for 1 <= L < 7 only.
  struct HslmBSpanOutOfRange {
    double span = 0.0;
    bool operator==(const HslmBSpanOutOfRange&) const = default;
  };
  // A dynamic sweep without a model cannot know the masses, damping and stiffness it needs;
  // `function` names the refusing function.
  struct ModelFreeSweepRefused {
    std::string function;
    bool operator==(const ModelFreeSweepRefused&) const = default;
  };

  // A value outside the range that real bridges stay within in its unit (a determinant length
  // in mm, say).
  struct OutOfRange {
    welv_common::UnitRange range;
    double value = 0.0;
    bool operator==(const OutOfRange&) const = default;
  };
  // An LM71 tail so long that its load, 80 alpha L, is beyond the range of doubles.
  struct TailLoadOverflow {
    double length = 0.0;
    bool operator==(const TailLoadOverflow&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<AlphaNotClassified, NonPositiveLength, HslmBSpanOutOfRange,
                            ModelFreeSweepRefused, OutOfRange, TailLoadOverflow>;
  Kind kind;

  bool operator==(const RailwayError&) const = default;
};

// The one-line message of a railway error.
std::string to_string(const RailwayError& e);

}  // namespace welv_analysis::traffic
