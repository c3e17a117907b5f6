#include "common/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#include <tbb/task_arena.h>

#include "common/interrupt.hpp"

namespace welv_common {

void parallel_for_ranges(std::size_t n, RangeBody body, std::size_t grain) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain == 0 ? 1 : grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

void parallel_for_ranges_stoppable(std::size_t n, RangeBody body, std::size_t grain) {
  if (n == 0) return;
  const std::size_t g = grain == 0 ? 1 : grain;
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
  const auto loop = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, g),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
  };
  // Without a worker the loop must run here: nobody else would take it.
  if (n == 1 || worker_count() <= 1) {
    loop();
    return;
  }
  std::atomic<bool> done{false};
  tbb::task_group group;
  group.run([&] {
    loop();
    done.store(true, std::memory_order_release);
  });
  // The look itself is paced (every few milliseconds); the sleep only keeps this thread from
  // spinning. A stop requested here is the flag every worker reads.
  while (!done.load(std::memory_order_acquire)) {
    (void)interrupt_requested();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  group.wait();
}

std::size_t worker_count() {
  return static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
}

bool worth_workers(std::size_t nodes, std::size_t bars, std::size_t cases) {
  constexpr std::size_t kBars = 4000;
  constexpr std::size_t kNodalValues = 2'000'000;
  return bars >= kBars || nodes * (cases > 0 ? cases : 1) >= kNodalValues;
}

namespace detail {

void run_alone_or_not(bool parallel, void (*call)(void*), void* object) {
  if (parallel) {
    call(object);
    return;
  }
  tbb::task_arena alone(1);
  alone.execute([&] { call(object); });
}

}  // namespace detail

}  // namespace welv_common
