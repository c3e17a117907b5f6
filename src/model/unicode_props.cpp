#include "model/unicode_props.hpp"

#include <algorithm>
#include <array>

// Generated from the Unicode Character Database and kept in the sources
// (scripts/gen_unicode_ranges.py): WELV_UNICODE_EDITION and WELV_ESCAPED_RANGES.
#include "unicode_escaped_ranges.inc"

namespace welv_model {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint and not adjacent.
constexpr Range kEscaped[] = {WELV_ESCAPED_RANGES};

}  // namespace

bool escaped_by_code_point(char32_t cp) {
  // The first range that ends at or after cp holds it when it starts at or before it.
  const auto* it = std::lower_bound(std::begin(kEscaped), std::end(kEscaped), cp,
                                    [](const Range& r, char32_t c) { return r.last < c; });
  return it != std::end(kEscaped) && it->first <= cp;
}

std::string_view unicode_edition() { return WELV_UNICODE_EDITION; }

}  // namespace welv_model
