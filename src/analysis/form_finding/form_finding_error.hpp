// The error of form finding.
//
// Each kind carries the values its one-line message needs. Only the kinds of
// UELM stage 1 exist so far; the kinds of the form-finding drivers join them,
// in front, when the drivers are built.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "cable/cable_error.hpp"

namespace welv_analysis::form_finding {

struct FormFindingError {
  // The catenary inversion of segment `segment` (0-based, left to right) failed.
  struct UelmSegment {
    std::size_t segment = 0;
    welv_cable::CableError error;
    bool operator==(const UelmSegment&) const = default;
  };
  // The span or its correction is not a UELM layout; `message` says why.
  struct BadUelmLayout {
    std::string message;
    bool operator==(const BadUelmLayout&) const = default;
  };

  using Kind = std::variant<UelmSegment, BadUelmLayout>;
  Kind kind;

  bool operator==(const FormFindingError&) const = default;
};

// The one-line message of a form-finding error.
std::string to_string(const FormFindingError& e);

}  // namespace welv_analysis::form_finding
