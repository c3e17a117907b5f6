/*
 * Prepares a range of new memory with two kernel hints: one asks for huge pages on the whole 2 MB
 * blocks, the other maps the whole small pages in parallel. Both round the range inward, and both
 * ignore the result of madvise, so a refusal changes speed and not correctness. The huge page hint
 * has to come first to shape the mapping.
 */
#include "assembly/fresh_pages.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>

#include "common/parallel.hpp"

namespace welv_assembly {

void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  // Only the whole huge pages inside the range: the allocation's neighbours keep their pages.
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  // With data at 3 MB and 6 MB of bytes, first is 4 MB and last is 8 MB: two huge pages. A short
  // range can give last below first, hence the test before subtracting.
  const std::uintptr_t huge_first = (address + kHuge - 1) / kHuge * kHuge;
  const std::uintptr_t huge_last = (address + bytes) / kHuge * kHuge;
  if (huge_last > huge_first) {
    (void)madvise(reinterpret_cast<void*>(huge_first), huge_last - huge_first, MADV_HUGEPAGE);
  }
#else
  (void)data;
  (void)bytes;
#endif
}

void map_fresh_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  if (page == 0) return;
  const std::uintptr_t first = (address + page - 1) / page * page;
  const std::uintptr_t last = (address + bytes) / page * page;
  if (last <= first) return;
  // Chunks aligned on huge pages, so that no two threads fault in the same one.
  constexpr std::uintptr_t kChunk = std::uintptr_t{1} << 21;
  const std::uintptr_t first_chunk = first / kChunk;
  // Taking last - 1 keeps a range that ends on a chunk boundary from gaining an empty chunk. From
  // 3 MB to 7 MB there are 3 chunks, clipped to 3-4, 4-6 and 6-7 MB.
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

}  // namespace welv_assembly
