#include "common/tolerance.hpp"

#include <fmt/format.h>

#include "common/number_text.hpp"

namespace welv_common {

// Fixed text: users and tests match it exactly; change it only with its tests.
std::optional<std::string> too_fine_tolerance(std::string_view name, double tol) {
  if (!(tol > 0.0 && tol < kFinestRelativeTolerance)) return std::nullopt;
  return fmt::format("{} must be at least {} (got {}): doubles resolve no finer relative tolerance",
                     name, Num{kFinestRelativeTolerance}, Num{tol});
}

}  // namespace welv_common
