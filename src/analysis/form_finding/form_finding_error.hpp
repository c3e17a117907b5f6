// The error of form finding (initial state and UELM).
//
// Each kind carries the values its one-line message needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/cables/cable_static_error.hpp"
#include "cable/cable_error_fwd.hpp"
#include "common/boxed.hpp"

namespace welv_analysis::form_finding {

struct FormFindingError {
  struct BadOptions {
    std::string message;
    bool operator==(const BadOptions&) const = default;
  };
  struct NoUnknowns {
    bool operator==(const NoUnknowns&) const = default;
  };
  struct NoTargets {
    bool operator==(const NoTargets&) const = default;
  };
  struct InitLength {
    std::size_t init = 0;
    std::size_t unknowns = 0;
    bool operator==(const InitLength&) const = default;
  };
  struct MissingCable {
    std::int64_t id = 0;
    bool operator==(const MissingCable&) const = default;
  };
  struct MissingBar {
    std::int64_t id = 0;
    bool operator==(const MissingBar&) const = default;
  };
  struct DuplicateUnknown {
    std::size_t index = 0;
    bool operator==(const DuplicateUnknown&) const = default;
  };
  struct MissingNode {
    std::int64_t id = 0;
    bool operator==(const MissingNode&) const = default;
  };
  struct NonTranslationTarget {
    std::int64_t node = 0;
    std::uint64_t component = 0;
    bool operator==(const NonTranslationTarget&) const = default;
  };
  struct DuplicateTarget {
    std::size_t index = 0;
    bool operator==(const DuplicateTarget&) const = default;
  };
  struct InitOutOfRange {
    double value = 0.0;
    std::size_t index = 0;
    bool operator==(const InitOutOfRange&) const = default;
  };
  struct UnderDetermined {
    std::size_t unknowns = 0;
    std::size_t targets = 0;
    bool operator==(const UnderDetermined&) const = default;
  };
  struct OverDetermined {
    std::size_t targets = 0;
    std::size_t unknowns = 0;
    bool operator==(const OverDetermined&) const = default;
  };
  struct RankDeficient {
    double ratio = 0.0;
    double tolerance = 0.0;
    bool operator==(const RankDeficient&) const = default;
  };
  struct DenseCap {
    std::size_t targets = 0;
    std::size_t unknowns = 0;
    std::size_t cap = 0;
    bool operator==(const DenseCap&) const = default;
  };
  struct SvdNotConverged {
    std::uint64_t sweeps = 0;
    bool operator==(const SvdNotConverged&) const = default;
  };
  struct Equilibrium {
    cables::CableStaticError error;
    bool operator==(const Equilibrium&) const = default;
  };
  struct Tangent {
    welv_common::Boxed<AnalysisError> error;
    bool operator==(const Tangent&) const = default;
  };
  // The catenary inversion of segment `segment` (0-based, left to right) failed.
  struct UelmSegment {
    std::size_t segment = 0;
    welv_common::Boxed<welv_cable::CableError> error;
    bool operator==(const UelmSegment&) const = default;
  };
  // The span or its correction is not a UELM layout; `message` says why.
  struct BadUelmLayout {
    std::string message;
    bool operator==(const BadUelmLayout&) const = default;
  };
  struct NotConverged {
    std::uint64_t iterations = 0;
    double max_deviation = 0.0;
    double tolerance = 0.0;
    std::vector<double> trace;
    bool operator==(const NotConverged&) const = default;
  };
  // The dense work of a UELM span of `hangers` hangers needs `needed` bytes, more than the
  // `available` bytes the system could give.
  struct DenseMemory {
    std::size_t hangers = 0;
    double needed = 0.0;
    double available = 0.0;
    bool operator==(const DenseMemory&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<BadOptions, NoUnknowns, NoTargets, InitLength, MissingCable,
                            MissingBar, DuplicateUnknown, MissingNode, NonTranslationTarget,
                            DuplicateTarget, InitOutOfRange, UnderDetermined, OverDetermined,
                            RankDeficient, DenseCap, SvdNotConverged, Equilibrium, Tangent,
                            UelmSegment, BadUelmLayout, NotConverged, DenseMemory>;
  Kind kind;

  bool operator==(const FormFindingError&) const = default;
};

// The one-line message of a form-finding error.
std::string to_string(const FormFindingError& e);

}  // namespace welv_analysis::form_finding
