#include "common/free_memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>  // defines __GLIBC__ under the GNU C library
#include <fstream>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace welv_common {

namespace {

std::optional<std::uint64_t> system_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) {
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  }
  return std::nullopt;
}

// The address space the process may still map under its limit (RLIMIT_AS), when it has one:
// past it every allocation fails, whatever the machine has free.
std::optional<std::uint64_t> address_space_left() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  // The first field of statm is the size of the mapped address space, in pages.
  std::ifstream in("/proc/self/statm");
  std::uint64_t pages = 0;
  const long page = sysconf(_SC_PAGESIZE);
  if (!(in >> pages) || page <= 0) return std::nullopt;
  const std::uint64_t mapped = pages * static_cast<std::uint64_t>(page);
  const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
  return cap > mapped ? cap - mapped : 0;
}

}  // namespace

std::optional<std::uint64_t> available_memory() {
  const std::optional<std::uint64_t> system = system_available();
  const std::optional<std::uint64_t> space = address_space_left();
  if (system && space) return std::min(*system, *space);
  return system ? system : space;
}

double gigabytes(double bytes) { return std::round(bytes / 1e8) / 10.0; }

void release_free_memory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace welv_common
