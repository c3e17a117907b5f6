#include "analysis/form_finding/form_finding_error.hpp"

#include <fmt/format.h>

namespace welv_analysis::form_finding {

namespace {

struct Render {
  std::string operator()(const FormFindingError::UelmSegment& e) const {
    return fmt::format("UELM stage-1 segment {}: {}", e.segment, welv_cable::to_string(e.error));
  }
  std::string operator()(const FormFindingError::BadUelmLayout& e) const {
    return fmt::format("bad UELM layout: {}", e.message);
  }
};

}  // namespace

std::string to_string(const FormFindingError& e) { return std::visit(Render{}, e.kind); }

}  // namespace welv_analysis::form_finding
