// Fresh storage for the large lists that assembly builds: the per-bar records, the entries of
// a sparse matrix. Tens of megabytes at a time, new to the process; their pages are mapped
// before the lists are written rather than faulted in one at a time.
#pragma once

#include <cstddef>

namespace welv_common {

// Maps the pages of [data, data + bytes), a fresh allocation, in parallel; no byte is written
// (the pages come zeroed). Mapping them in one call costs about half of faulting them in one at
// a time. A refusal (an older kernel, no memory to spare now) leaves the pages to their first
// touch. Huge pages are not asked for: with the kernel's defragmentation on request, a fault
// in such a region can stall for hundreds of milliseconds on a busy machine; and on a virtual
// machine whose host takes back freed 2 MB blocks, filling such a page can cost milliseconds
// (measured writing a snapshot text: 0.1 s of system time with huge pages at best, 1-2.5 s
// when the blocks had been given back, against 0.25 s with small pages).
void map_fresh_pages(void* data, std::size_t bytes);

}  // namespace welv_common
