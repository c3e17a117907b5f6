// The alternatives that the errors of the nonlinear drivers (co-rotational statics, second order,
// cable statics, arc length, ruin load) share, one type each: options refused with their reason,
// and a failure of the linear layers wrapped whole. Each driver's error lists them by name beside
// its own and renders them in its own words.
#pragma once

#include <string>

#include "analysis/base/analysis_error.hpp"

namespace welv_analysis {

struct DriverErrorCore {
  struct BadOptions {
    std::string reason;
    bool operator==(const BadOptions&) const = default;
  };
  struct Analysis {
    AnalysisError error;
    bool operator==(const Analysis&) const = default;
  };
};

}  // namespace welv_analysis
