// Fresh storage for the large lists that assembly builds: the per-bar records, the entries of
// a sparse matrix. Tens of megabytes at a time, new to the process; their pages are mapped
// before the lists are written rather than faulted in one at a time.
#pragma once

#include <cstddef>

namespace welv_assembly {

// Lets the kernel back the whole 2 MB pages inside [data, data + bytes), a fresh allocation,
// with huge pages where it offers them: one fault then maps 2 MB instead of 4 KB, and the
// faults (not the zeroing) are most of the price of new memory. Nothing is mapped yet.
void advise_huge_pages(void* data, std::size_t bytes);

// Maps the pages of [data, data + bytes), a fresh allocation, in parallel, in huge pages where
// advise_huge_pages allowed them; no byte is written (the pages come zeroed). A refusal (an
// older kernel, no memory to spare now) leaves the pages to their first touch.
void map_fresh_pages(void* data, std::size_t bytes);

}  // namespace welv_assembly
