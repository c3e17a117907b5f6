// The error of the analysis drivers, declared only: for headers that name it in a signature or
// hold it boxed (common/boxed.hpp), so that a change to its kinds rebuilds the code that makes or
// reads one (analysis/base/analysis_error.hpp) and not every user of a driver.
#pragma once

namespace welv_analysis {

struct AnalysisError;

// a == b, defined with the error.
bool same_value(const AnalysisError& a, const AnalysisError& b);

}  // namespace welv_analysis
