// The memory the system has free: how much a call may still take, and giving back what the
// worker threads freed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welv_common {

// Memory the system could give the process now, in bytes: the smallest of the kernel's estimate
// of the memory available without swapping (MemAvailable of /proc/meminfo, or the free page
// count where that file is missing), the room the memory limits of the process's cgroups leave
// (cgroup_room: in a container the kernel's estimate is the host's, and the container's own
// out-of-memory killer acts at its limit), and what the process's address-space limit leaves
// unmapped when it runs under one. Nothing when none can be told. Work whose size is known
// before it is allocated (dense matrices, the records of a model file) is refused when it needs
// more, so that it ends in an error the caller can report instead of an out-of-memory kill.
[[nodiscard]] std::optional<std::uint64_t> available_memory();

// The address space the process may still map under its address-space limit (RLIMIT_AS), past
// which every allocation fails whatever the machine has free; nothing without a limit.
[[nodiscard]] std::optional<std::uint64_t> address_space_left();

// The room one memory cgroup leaves, from the texts of its files: its limit (memory.max, or
// memory.limit_in_bytes on a version-1 hierarchy) less its usage (memory.current, or
// memory.usage_in_bytes), where the usage counts without the inactive file pages of its
// memory.stat (total_inactive_file, else inactive_file): the page cache the kernel reclaims
// before the limit kills. Nothing when the cgroup sets no limit: a limit of "max", or a limit or
// usage that is missing (empty) or not a number; 0 when the usage has reached the limit.
[[nodiscard]] std::optional<std::uint64_t> cgroup_room(std::string_view limit, std::string_view usage,
                                                       std::string_view stat);

// The directories of the memory cgroups whose limits bound the process, from the texts of
// /proc/self/cgroup and /proc/self/mountinfo: on the version-2 hierarchy and on the version-1
// memory hierarchy, the process's own cgroup and each one above it up to the root of the
// hierarchy as mounted (a parent's limit bounds its children). A hierarchy that is not mounted,
// or whose mount does not reach the process's cgroup, gives none.
[[nodiscard]] std::vector<std::string> memory_cgroup_dirs(std::string_view cgroups,
                                                          std::string_view mountinfo);

// A memory figure in messages: `bytes` in gigabytes (10^9 bytes), rounded to one decimal.
[[nodiscard]] double gigabytes(double bytes);

// A memory figure in messages with its unit: whole megabytes (10^6 bytes) below a gigabyte, else
// gigabytes rounded to one decimal ("254 MB", "3.1 GB").
[[nodiscard]] std::string memory_text(double bytes);

// Returns to the system the free pages the allocator keeps, in every thread's arena. Work spread
// over the worker pool frees its scratch (a factored structure per task, tens of megabytes) in
// the arenas of the threads that ran it; those pages stay resident until the same threads
// allocate again, so a call would leave the process holding its peak. Nothing is moved: live
// blocks keep their addresses. Does nothing where the allocator offers no such call.
void release_free_memory();

}  // namespace welv_common
