// The memory the system has free: how much a call may still take, and giving back what the
// worker threads freed.
#pragma once

#include <cstdint>
#include <optional>

namespace welv_common {

// Memory the system could give the process now, in bytes: the kernel's estimate of the memory
// available without swapping (MemAvailable of /proc/meminfo, or the free page count where that
// file is missing), and no more than the process's address-space limit leaves unmapped when it
// runs under one. Nothing when neither can be told. Work whose size is known before it is
// allocated (dense matrices, the records of a model file) is refused when it needs more, so that
// it ends in an error the caller can report instead of an out-of-memory kill.
[[nodiscard]] std::optional<std::uint64_t> available_memory();

// A memory figure in messages: `bytes` in gigabytes (10^9 bytes), rounded to one decimal.
[[nodiscard]] double gigabytes(double bytes);

// Returns to the system the free pages the allocator keeps, in every thread's arena. Work spread
// over the worker pool frees its scratch (a factored structure per task, tens of megabytes) in
// the arenas of the threads that ran it; those pages stay resident until the same threads
// allocate again, so a call would leave the process holding its peak. Nothing is moved: live
// blocks keep their addresses. Does nothing where the allocator offers no such call.
void release_free_memory();

}  // namespace welv_common
