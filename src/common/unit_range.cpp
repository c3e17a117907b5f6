#include "common/unit_range.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/number_text.hpp"

namespace welv_common {

namespace {

std::string with_hint(std::string text, std::string_view hint) {
  if (!hint.empty()) {
    text += ": ";
    text += hint;
  }
  return text;
}

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
std::string out_of_range_text(const UnitRange& r, double v) {
  const std::string unit = r.unit.empty() ? std::string() : fmt::format(" {}", r.unit);
  std::string bounds;
  if (std::isinf(r.lo)) {
    // "At most" alone would let -inf and NaN pass, and would refuse +inf as if it were only too
    // large: the text says what every non-finite value lacks.
    const bool finite_lacking = !std::isfinite(v);
    bounds = fmt::format("{}at most {}{}", finite_lacking ? "a finite number, " : "",
                         Num{r.hi}, unit);
  } else if (r.lo_excluded) {
    bounds = fmt::format("more than {} and at most {}{}", Num{r.lo}, Num{r.hi}, unit);
  } else {
    bounds = fmt::format("between {} and {}{}", Num{r.lo}, Num{r.hi}, unit);
  }
  return with_hint(fmt::format("{} must be {}{} (got {})", r.name, r.zero_allowed ? "0 or " : "",
                               bounds, Num{v}),
                   r.hint);
}

std::string out_of_ratio_text(const RatioRange& r, double v, double reference) {
  return with_hint(fmt::format("{} must be between {} and {} times {} = {} (got {})", r.name,
                               Num{r.lo}, Num{r.hi}, r.other, Num{reference}, Num{v}),
                   r.hint);
}

}  // namespace welv_common
