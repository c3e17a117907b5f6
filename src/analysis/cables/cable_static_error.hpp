// Why cable statics fails: bad options, a model it does not take (no cable, not exactly one load
// case, a free DOF nothing stiffens), a cable the catenary kernel refuses, a failure of the
// linear layers, a warm start that does not fit the model, or no convergence.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/nonlinear/driver_error.hpp"
#include "cable/cable_error_fwd.hpp"
#include "common/boxed.hpp"

namespace welv_analysis::cables {

struct CableStaticError {
  using Id = std::int64_t;

  using BadOptions = nonlinear::DriverErrorCore::BadOptions;  // driver_error.hpp
  struct NoCables {
    bool operator==(const NoCables&) const = default;
  };
  struct SingleCaseRequired {
    std::uint64_t cases = 0;
    bool operator==(const SingleCaseRequired&) const = default;
  };
  // `component`: 0..5 for dx..rz.
  struct FreeDofWithoutStiffness {
    Id node = 0;
    std::uint64_t component = 0;
    bool operator==(const FreeDofWithoutStiffness&) const = default;
  };
  struct Cable {
    Id cable = 0;
    welv_common::Boxed<welv_cable::CableError> error;
    bool operator==(const Cable&) const = default;
  };
  using Analysis = nonlinear::DriverErrorCore::Analysis;
  // `expected`: 6 x the node count; `got`: the length given.
  struct WarmStartLength {
    std::uint64_t expected = 0;
    std::uint64_t got = 0;
    bool operator==(const WarmStartLength&) const = default;
  };
  // The failing substep k of `substeps`, the iterations made in it, its residual and tolerance
  // when it stopped; the caller's name of the substeps it advises more of (none when empty).
  struct NotConverged {
    std::uint64_t substep = 0;
    std::uint64_t substeps = 0;
    std::uint64_t iterations = 0;
    double residual = 0.0;
    double tolerance = 0.0;
    std::string substeps_argument;
    bool operator==(const NotConverged&) const = default;
  };

  // Alternatives in their fixed order: the index is the kind's number.
  using Kind = std::variant<BadOptions, NoCables, SingleCaseRequired, FreeDofWithoutStiffness,
                            Cable, Analysis, WarmStartLength, NotConverged>;
  Kind kind;

  bool operator==(const CableStaticError&) const = default;
};

// The one-line text of the error.
std::string to_string(const CableStaticError& error);

}  // namespace welv_analysis::cables
