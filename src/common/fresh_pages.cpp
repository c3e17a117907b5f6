/*
 * Asks Linux to populate the whole pages inside a buffer, with parallel tasks that each stay
 * within one 2 MB block of addresses.
 */
#include "common/fresh_pages.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>

#include "common/parallel.hpp"

namespace welv_common {

void map_fresh_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  if (page == 0) return;
  // Rounds inward, leaving out partial pages: with 4096-byte pages, 10000 bytes at address 5000
  // give 8192 to 12288.
  const std::uintptr_t first = (address + page - 1) / page * page;
  const std::uintptr_t last = (address + bytes) / page * page;
  if (last <= first) return;
  // Aligned chunks of 2 MB, a task each.
  constexpr std::uintptr_t kChunk = std::uintptr_t{1} << 21;
  const std::uintptr_t first_chunk = first / kChunk;
  // Using last - 1 avoids an empty extra task when the range ends on a chunk boundary.
  welv_common::parallel_for_index((last - 1) / kChunk - first_chunk + 1, [&](std::size_t t) {
    const std::uintptr_t begin = std::max(first, (first_chunk + t) * kChunk);
    const std::uintptr_t end = std::min(last, (first_chunk + t + 1) * kChunk);
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  });
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace welv_common
