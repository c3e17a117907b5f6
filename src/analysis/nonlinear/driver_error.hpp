// The alternatives that the errors of the nonlinear drivers (co-rotational statics, second order,
// cable statics, arc length, ruin load) share, one type each: options refused with their reason,
// and a failure of the linear layers wrapped whole. Each driver's error lists them by name beside
// its own and renders them in its own words. The wrapped error is boxed: its definition is needed
// where one is made or read, not by every user of a driver's error.
#pragma once

#include <string>

#include "analysis/base/analysis_error_fwd.hpp"
#include "common/boxed.hpp"

namespace welv_analysis::nonlinear {

struct DriverErrorCore {
  struct BadOptions {
    std::string reason;
    bool operator==(const BadOptions&) const = default;
  };
  struct Analysis {
    welv_common::Boxed<AnalysisError> error;
    bool operator==(const Analysis&) const = default;
  };
};

}  // namespace welv_analysis::nonlinear
