// Why co-rotational statics fails: bad options, a model outside what the nonlinear system
// represents (the refusals of a system of any element kind, nonlinear_system.hpp), a refused
// element state, a failure of the linear layers, or no convergence; and the record of a
// load-stepping Newton that gave up, which material nonlinearity shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/base/analysis_error_fwd.hpp"
#include "analysis/nonlinear/driver_error.hpp"
#include "elements/corot_invalid.hpp"

namespace welv_analysis::nonlinear {

using welv_elements::corot::CorotInvalid;
using welv_elements::corot::to_string;

// What the drivers that run the load-stepping Newton (load_stepping.hpp: co-rotational statics,
// material nonlinearity) report when it gives up, one record for all; each renders it in its own
// words.
struct SteppingErrorCore {
  // A node whose rotation vector reached the chart's limit, with its |theta|.
  struct ChartLimit {
    std::int64_t node = 0;
    double theta = 0.0;
    bool operator==(const ChartLimit&) const = default;
  };
  // The run's residual trace so far, the failing substep k of `substeps`, the iterations made in
  // it, its residual and tolerance when it stopped, the last load factor in equilibrium and the
  // smallest increment of load factor tried beyond it; and, when the substep stopped because
  // every trial of a line search crossed the rotation chart's limit, the node that did (more
  // substeps would not help: the state it heads for lies beyond the chart); otherwise the
  // caller's name of the substeps it advises more of (none when empty).
  struct NotConverged {
    std::vector<double> trace;
    std::uint64_t substep = 0;
    std::uint64_t substeps = 0;
    std::uint64_t iterations = 0;
    double residual = 0.0;
    double tolerance = 0.0;
    double reached = 0.0;
    double increment = 0.0;
    std::optional<ChartLimit> chart_limit;
    std::string substeps_argument;
    bool operator==(const NotConverged&) const = default;
  };
};

struct NonlinearError {
  using Id = std::int64_t;

  using BadOptions = DriverErrorCore::BadOptions;  // driver_error.hpp
  struct SingleCaseRequired {
    std::uint64_t cases = 0;
    bool operator==(const SingleCaseRequired&) const = default;
  };
  struct ArtReleases {
    Id bar = 0;
    bool operator==(const ArtReleases&) const = default;
  };
  struct ExcOffsets {
    Id bar = 0;
    bool operator==(const ExcOffsets&) const = default;
  };
  struct VariableSection {
    Id bar = 0;
    bool operator==(const VariableSection&) const = default;
  };
  struct WinklerSoil {
    Id bar = 0;
    bool operator==(const WinklerSoil&) const = default;
  };
  struct CableElements {
    bool operator==(const CableElements&) const = default;
  };
  // `kind`: what the support is ("elastic (diagonal) support", ...).
  struct UnsupportedSupport {
    Id node = 0;
    std::string kind;
    bool operator==(const UnsupportedSupport&) const = default;
  };
  // `load`: the load kind's name ("BarUniform", ...).
  struct UnsupportedLoadClass {
    std::string load;
    bool operator==(const UnsupportedLoadClass&) const = default;
  };
  // `component`: 0..5 for dx..rz.
  struct FreeDofWithoutBar {
    Id node = 0;
    std::uint64_t component = 0;
    bool operator==(const FreeDofWithoutBar&) const = default;
  };
  struct InvalidState {
    Id bar = 0;
    CorotInvalid reason;
    bool operator==(const InvalidState&) const = default;
  };
  using Analysis = DriverErrorCore::Analysis;
  using ChartLimit = SteppingErrorCore::ChartLimit;
  using NotConverged = SteppingErrorCore::NotConverged;

  // The alternative index is the variant's fixed number (0..12).
  using Kind = std::variant<BadOptions, SingleCaseRequired, ArtReleases, ExcOffsets,
                            VariableSection, WinklerSoil, CableElements, UnsupportedSupport,
                            UnsupportedLoadClass, FreeDofWithoutBar, InvalidState, Analysis,
                            NotConverged>;
  Kind kind;

  bool operator==(const NonlinearError&) const = default;
};

// The one-line text of the error.
[[nodiscard]] std::string to_string(const NonlinearError& error);

}  // namespace welv_analysis::nonlinear
