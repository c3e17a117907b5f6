// Giving freed heap memory back to the system after work that ran on the worker threads.
#pragma once

namespace welv_common {

// Returns to the system the free pages the allocator keeps, in every thread's arena. Work spread
// over the worker pool frees its scratch (a factored structure per task, tens of megabytes) in
// the arenas of the threads that ran it; those pages stay resident until the same threads
// allocate again, so a call would leave the process holding its peak. Nothing is moved: live
// blocks keep their addresses. Does nothing where the allocator offers no such call.
void release_free_memory();

}  // namespace welv_common
