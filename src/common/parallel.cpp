#include "common/parallel.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "common/interrupt.hpp"

namespace welv_common {

namespace {

// The process the pool was started in, 0 before the first loop. fork() copies the calling thread
// only: a child of that process has the pool's state but none of its threads, and the library
// does not support being used there (a task handed to the pool would wait for ever, and a lock a
// worker held at the fork stays taken). A child of a process that never used the pool starts
// its own.
std::atomic<pid_t> g_pool_process{0};

// Whether the loops of this process may use the pool; the first call claims it for this process.
bool pool_usable() {
  const pid_t self = getpid();
  pid_t started = g_pool_process.load(std::memory_order_acquire);
  if (started == 0 && g_pool_process.compare_exchange_strong(started, self)) return true;
  return started == self;
}

// The loop on the calling thread alone, one grain at a time (the subranges the pool would run).
// A stoppable loop starts no grain once a stop is requested.
void ranges_here(std::size_t n, RangeBody body, std::size_t grain, bool stoppable) {
  for (std::size_t b = 0; b < n; b += grain) {
    if (stoppable && interrupt_requested()) return;
    body(b, std::min(n, b + grain));
  }
}

}  // namespace

void parallel_for_ranges(std::size_t n, RangeBody body, std::size_t grain) {
  if (n == 0) return;
  const std::size_t g = grain == 0 ? 1 : grain;
  if (!pool_usable()) {
    ranges_here(n, body, g, false);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, g),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

void parallel_for_ranges_stoppable(std::size_t n, RangeBody body, std::size_t grain) {
  if (n == 0) return;
  const std::size_t g = grain == 0 ? 1 : grain;
  if (!pool_usable()) {
    ranges_here(n, body, g, true);
    return;
  }
  // A range is run a grain at a time, and not started once a stop is requested: the loop ends
  // within one grain per thread, its remaining items left as they were, for the caller to drop.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, g),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t b = r.begin(); b < r.end(); b += g) {
                        if (interrupt_requested()) return;
                        body(b, std::min(r.end(), b + g));
                      }
                    });
}

void parallel_for_ranges_watched(std::size_t n, RangeBody body, std::size_t grain) {
  if (n == 0) return;
  const std::size_t g = grain == 0 ? 1 : grain;
  const std::size_t grains = (n + g - 1) / g;
  const std::size_t helpers = std::min(worker_count(), grains) - 1;
  if (helpers == 0) {
    ranges_here(n, body, g, false);
    return;
  }
  // Grains are taken in order by whoever comes first; `ended` counts the grains whose body has
  // returned or thrown. After a throw no further grain is taken, and the throw reaches the caller.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> ended{0};
  std::atomic<bool> failed{false};
  const auto take_grains = [&] {
    for (;;) {
      if (failed.load(std::memory_order_acquire)) return;
      const std::size_t b = next.fetch_add(g, std::memory_order_relaxed);
      if (b >= n) return;
      try {
        body(b, std::min(n, b + g));
      } catch (...) {
        failed.store(true, std::memory_order_release);
        ended.fetch_add(1, std::memory_order_release);
        throw;
      }
      ended.fetch_add(1, std::memory_order_release);
    }
  };
  tbb::task_group group;
  for (std::size_t k = 0; k < helpers; ++k) group.run(take_grains);
  // The calling thread takes grains too, isolated: while one of its items waits inside a loop of
  // its own, it runs only that loop's work, not a helper above (which would hold the item up for
  // the whole of the helper's grains).
  tbb::this_task_arena::isolate(take_grains);
  // What is left runs on the workers. The look itself is paced (every few milliseconds); the
  // sleep only keeps this thread from spinning. A stop requested here is the flag every worker
  // reads. The helpers that never started take nothing when `wait` runs them.
  while (ended.load(std::memory_order_acquire) < grains && !failed.load(std::memory_order_acquire)) {
    (void)interrupt_requested();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  group.wait();
}

std::size_t worker_count() {
  if (!pool_usable()) return 1;
  return static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
}

bool worth_workers(std::size_t nodes, std::size_t bars, std::size_t cases) {
  constexpr std::size_t kBars = 4000;
  constexpr std::size_t kNodalValues = 2'000'000;
  return bars >= kBars || nodes * (cases > 0 ? cases : 1) >= kNodalValues;
}

struct TaskGroup::Pool {
  tbb::task_group group;
};

TaskGroup::TaskGroup() : pool_(pool_usable() ? std::make_unique<Pool>() : nullptr) {}

TaskGroup::~TaskGroup() {
  // A group left without a wait (an exception on the way) still lets its tasks end first: they
  // refer to the caller's frame.
  if (pool_) {
    try {
      pool_->group.wait();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the caller is already unwinding
    }
  }
}

void TaskGroup::run(std::function<void()> task) {
  if (pool_) {
    pool_->group.run(std::move(task));
  } else {
    task();
  }
}

void TaskGroup::wait() {
  if (pool_) pool_->group.wait();
}

namespace detail {

void run_alone_or_not(bool parallel, void (*call)(void*), void* object) {
  if (parallel || !pool_usable()) {
    call(object);
    return;
  }
  tbb::task_arena alone(1);
  alone.execute([&] { call(object); });
}

}  // namespace detail

}  // namespace welv_common
