/*
 * Builds the one-line text of an out-of-memory error.
 */
#include "common/out_of_memory.hpp"

#include <fmt/format.h>

#include "common/free_memory.hpp"

namespace welv_common {

std::string out_of_memory_text(std::string_view what, double bytes) {
  // The negated test also sends a NaN size down the branch without a figure.
  if (!(bytes >= 1e6)) return fmt::format("out of memory building {}", what);
  return fmt::format("out of memory building {}, about {}", what, memory_text(bytes));
}

}  // namespace welv_common
