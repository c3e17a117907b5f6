// The refusals that the path-following drivers (arc length, ruin load) share beyond those of every
// nonlinear driver (driver_error.hpp), one type each, so that a driver's error lists them by name
// and the start of a path reports them once for all (path_start.hpp). Each driver renders them in
// its own words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analysis/nonlinear/driver_error.hpp"
#include "analysis/nonlinear/nonlinear_error.hpp"

namespace welv_analysis::nonlinear {

struct PathErrorCore {
  struct Corot {
    NonlinearError error;
    bool operator==(const Corot&) const = default;
  };
  struct ZeroLoad {
    bool operator==(const ZeroLoad&) const = default;
  };
  struct UnstableStart {
    std::uint64_t negative_pivots = 0;  // 0 for an exactly zero pivot
    // The equation of the zero pivot and its model DOF ("node 2 rx"), when the factorisation
    // stopped there; none for a tangent that factors with negative pivots.
    std::optional<std::uint64_t> equation;
    std::string dof;
    bool operator==(const UnstableStart&) const = default;
  };
};

}  // namespace welv_analysis::nonlinear
