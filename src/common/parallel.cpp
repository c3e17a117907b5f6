#include "common/parallel.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "common/call_context.hpp"
#include "common/free_memory.hpp"
#include "common/interrupt.hpp"
#include "common/thread_exit.hpp"

namespace welv_common {

namespace {

// The process the pool was started in, 0 before the first loop. fork() copies the calling thread
// only: a child of that process has the pool's state but none of its threads, and the library
// does not support being used there (a task handed to the pool would wait for ever, and a lock a
// worker held at the fork stays taken). A child of a process that never used the pool starts
// its own.
std::atomic<pid_t> g_pool_process{0};

// The address space a worker thread takes when it starts: the allocator's arena of its own (64 MB
// reserved) and its stack. A thread that cannot have it is not made: the library ends the
// process (an exception on a thread of its own), or the C library does (thread-local storage).
constexpr std::uint64_t kWorkerAddressSpace = std::uint64_t{72} << 20;

// The part of the address space left under a limit that new workers may take; the rest is kept
// for the work itself.
constexpr std::uint64_t kWorkersShare = 4;

// The cap on the pool's threads under an address-space limit, and the limit it was made for
// (kNoLimit: no cap).
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
std::mutex g_cap_lock;
std::unique_ptr<tbb::global_control> g_cap;  // under g_cap_lock
std::atomic<std::uint64_t> g_capped_for{kNoLimit};

// Under an address-space limit (RLIMIT_AS), keeps the pool to the threads that a share of the room
// left can start, so that starting one never ends the process; judged again whenever the limit
// changes. Threads already started stay (their room is taken already); without a limit the pool
// has every core.
void fit_pool_to_address_space() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return;
  const std::uint64_t now =
      limit.rlim_cur == RLIM_INFINITY ? kNoLimit : static_cast<std::uint64_t>(limit.rlim_cur);
  if (g_capped_for.load(std::memory_order_acquire) == now) return;
  const std::lock_guard guard(g_cap_lock);
  if (g_capped_for.load(std::memory_order_relaxed) == now) return;
  std::unique_ptr<tbb::global_control> cap;
  if (now != kNoLimit) {
    const std::uint64_t room = address_space_left().value_or(0);
    const std::uint64_t threads = 1 + room / kWorkersShare / kWorkerAddressSpace;
    const auto cores = static_cast<std::uint64_t>(tbb::info::default_concurrency());
    if (threads < cores) {
      cap = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<std::size_t>(threads));
    }
  }
  // The new cap holds before the old one goes: the pool never sees a moment without a cap, in
  // which it would start the threads its work asked for.
  g_cap = std::move(cap);
  g_capped_for.store(now, std::memory_order_release);
}

// Whether the loops of this process may use the pool; the first call claims it for this process.
bool pool_usable() {
  const pid_t self = getpid();
  pid_t started = g_pool_process.load(std::memory_order_acquire);
  if (started == 0 && g_pool_process.compare_exchange_strong(started, self)) {
    fit_pool_to_address_space();
    return true;
  }
  if (started != self) return false;
  fit_pool_to_address_space();
  return true;
}

// The first exception a loop's items threw, kept to be thrown again on the calling thread once the
// loop has ended; the items not yet started are skipped. The pool's own way of carrying an
// exception to the caller allocates, and ends the process when that fails: an item that ran out
// of memory would take the process with it. Keeping a thrown exception allocates nothing.
class FirstFailure {
 public:
  // Runs f(), keeping what it throws. The unwind of a thread that exits passes: no item runs
  // Python code (parallel.hpp), so it never starts inside one, and the pool above would swallow
  // it, which the C library answers by ending the process.
  template <class F>
  void run(F&& f) noexcept(false) {
    try {
      f();
    } catch (...) {
      if (handling_thread_exit()) throw;
      bool none = false;
      if (failed_.compare_exchange_strong(none, true, std::memory_order_acq_rel)) {
        error_ = std::current_exception();
        kept_.store(true, std::memory_order_release);
      }
    }
  }
  [[nodiscard]] bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Once every item has ended: throws the kept exception, if any.
  void rethrow() const {
    if (kept_.load(std::memory_order_acquire)) std::rethrow_exception(error_);
  }

 private:
  std::atomic<bool> failed_{false};
  std::atomic<bool> kept_{false};
  std::exception_ptr error_;
};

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
  // Every range runs for the call that started the loop (call_context.hpp), on whatever thread:
  // it sees the call's stop request and notes to the call.
  const CallContext caller = this_thread_call();
  FirstFailure failure;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, g),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      const WorkFor working(caller);
                      if (!failure.failed()) failure.run([&] { body(r.begin(), r.end()); });
                    });
  failure.rethrow();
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
  const CallContext caller = this_thread_call();
  FirstFailure failure;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, g),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      const WorkFor working(caller);
                      for (std::size_t b = r.begin(); b < r.end(); b += g) {
                        if (failure.failed() || interrupt_requested()) return;
                        failure.run([&] { body(b, std::min(r.end(), b + g)); });
                      }
                    });
  failure.rethrow();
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
  // returned or thrown. After a throw no further grain is taken, and the throw reaches the caller
  // once the grains under way have ended.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> ended{0};
  const CallContext caller = this_thread_call();
  FirstFailure failure;
  const auto take_grains = [&] {
    const WorkFor working(caller);
    for (;;) {
      if (failure.failed()) return;
      const std::size_t b = next.fetch_add(g, std::memory_order_relaxed);
      if (b >= n) return;
      failure.run([&] { body(b, std::min(n, b + g)); });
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
  while (ended.load(std::memory_order_acquire) < grains && !failure.failed()) {
    (void)interrupt_requested();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  group.wait();
  failure.rethrow();
}

std::size_t worker_count() {
  if (!pool_usable()) return 1;
  // The arena's threads, as many as the process lets the pool have.
  return std::min(static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
                  tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

bool worth_workers(std::size_t nodes, std::size_t bars, std::size_t cases) {
  constexpr std::size_t kBars = 4000;
  constexpr std::size_t kNodalValues = 2'000'000;
  return bars >= kBars || nodes * (cases > 0 ? cases : 1) >= kNodalValues;
}

struct TaskGroup::Pool {
  tbb::task_group group;
  FirstFailure failure;
  CallContext caller = this_thread_call();  // the call the tasks run for
};

TaskGroup::TaskGroup() : pool_(pool_usable() ? std::make_unique<Pool>() : nullptr) {}

TaskGroup::~TaskGroup() {
  // A group left without a wait (an exception on the way) still lets its tasks end first: they
  // refer to the caller's frame. What a task threw is dropped: the caller is already unwinding.
  // No thread's exit starts in here (no task runs Python code, parallel.hpp), and a destructor
  // could not pass it on.
  if (pool_) {
    try {
      pool_->group.wait();
    } catch (...) {  // NOLINT(bugprone-empty-catch)
    }
  }
}

void TaskGroup::run(std::function<void()> task) {
  if (pool_) {
    Pool& pool = *pool_;
    pool.group.run([&pool, task = std::move(task)] {
      const WorkFor working(pool.caller);
      pool.failure.run(task);
    });
  } else {
    task();
  }
}

void TaskGroup::wait() {
  if (!pool_) return;
  pool_->group.wait();
  pool_->failure.rethrow();
}

namespace detail {

void run_alone_or_not(bool parallel, void (*call)(void*), void* object) {
  if (parallel || !pool_usable()) {
    call(object);
    return;
  }
  // The arena runs `call` on this thread, but for a thread that cannot join it: the call's
  // context goes along either way.
  const CallContext caller = this_thread_call();
  tbb::task_arena alone(1);
  alone.execute([&] {
    const WorkFor working(caller);
    call(object);
  });
}

}  // namespace detail

}  // namespace welv_common
