// Data-parallel loops on the shared oneTBB worker pool.
//
// Every item is computed on its own and stored at its own index, so results
// (and any sum taken afterwards in index order) are bit-identical whatever the
// thread count or the scheduling. The pool itself stays behind parallel.cpp:
// this header pulls no threading library into the units that use it.
//
// Each item runs for the call that started its loop, whatever thread runs it: it sees that call's
// stop request and its accuracy notes go to that call (common/call_context.hpp).
//
// No item may end its thread: the unwind of a thread that exits (pthread_exit, as the interpreter
// ends a thread that wants its lock back while it shuts down) would meet the pool's task
// boundary, which catches every exception, and the C library ends the process when that unwind
// is not passed on. So nothing run inside a loop gives up the interpreter lock or runs Python
// code: the interrupt check, which the calling thread runs inside its items, is held to that
// (py/errors.cpp, signal_raised).
//
// A process forked from one that started the pool (a multiprocessing child)
// has none of the pool's threads, and the pool library cannot be used there:
// in such a process every loop below, and every task group, runs on the
// calling thread alone, with the same results.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace welv_common {

// A non-owning reference to a callable taking a half-open index range.
class RangeBody {
 public:
  template <class F>
  RangeBody(F& f)  // NOLINT: implicit on purpose, the callable outlives the call
      : object_(std::addressof(f)),
        call_([](void* o, std::size_t begin, std::size_t end) {
          (*static_cast<F*>(o))(begin, end);
        }) {}

  void operator()(std::size_t begin, std::size_t end) const { call_(object_, begin, end); }

 private:
  void* object_;
  void (*call_)(void*, std::size_t, std::size_t);
};

// Runs body(begin, end) over subranges of [0, n) of at least `grain` items (but
// the last), on the worker pool.
void parallel_for_ranges(std::size_t n, RangeBody body, std::size_t grain);

// The same for a loop that may run long (the positions of a placement): once a stop is
// requested (common/interrupt.hpp) no further `grain` items start, and the items not reached
// keep the values they had. Only a caller that drops everything the loop computed when a stop
// was requested may use it.
void parallel_for_ranges_stoppable(std::size_t n, RangeBody body, std::size_t grain);

// The same for items that each run long and look for a stop themselves (the branches of a variant
// tree). The items are taken one grain at a time by the workers and by the calling thread, whose
// items see a stop request directly. Once none is left to take, the calling thread watches for a
// request while the workers finish theirs (common/interrupt.hpp), so that a request seen only
// there (Ctrl-C) reaches the workers, which read it at their next look. The calling thread never
// waits for an item nobody has taken: with no worker to help (one thread, a forked process, a
// pool busy or held elsewhere) it runs them all.
void parallel_for_ranges_watched(std::size_t n, RangeBody body, std::size_t grain);

// The number of threads the loops of the calling thread may run on (1 when it runs alone, and in
// a process forked after the pool started).
[[nodiscard]] std::size_t worker_count();

// Tasks run beside the calling thread's own work: `run` hands a task to the pool, `wait` returns
// once every task handed over has ended (and throws what a task threw). Where the pool cannot be
// used (a forked process) `run` runs the task at once on the calling thread. The tasks must
// therefore not wait for work the caller does between `run` and `wait`.
class TaskGroup {
 public:
  TaskGroup();
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void run(std::function<void()> task);
  void wait();

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;  // empty where the tasks run on the calling thread
};

// Whether an analysis of a structure of this size is worth the worker pool: some thousands of
// bars, or millions of nodal values over its cases. Below that, run it on the calling thread
// alone (run_with_workers): the pool's start-up would cost more than it saves.
[[nodiscard]] bool worth_workers(std::size_t nodes, std::size_t bars, std::size_t cases);

namespace detail {
void run_alone_or_not(bool parallel, void (*call)(void*), void* object);
}  // namespace detail

// Returns f(), the loops inside it run on the worker pool (`parallel`) or on the calling thread
// alone. A small problem is done before the pool's workers would have started: running it where
// it is saves their start-up, and they stay asleep instead of spinning through a call that has
// no work for them. Results do not change: every loop gives the same bits either way.
template <class F>
auto run_with_workers(bool parallel, F&& f) {
  using R = decltype(f());
  std::optional<R> out;
  auto call = [&] { out.emplace(f()); };
  detail::run_alone_or_not(
      parallel, [](void* o) { (*static_cast<decltype(call)*>(o))(); }, &call);
  return std::move(*out);
}

// Calls body(i) for every i in [0, n), in parallel.
template <class Body>
void parallel_for_index(std::size_t n, Body&& body, std::size_t grain = 1) {
  if (n == 0) return;
  auto ranges = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i != end; ++i) body(i);
  };
  parallel_for_ranges(n, ranges, grain);
}

// Calls body(i) for every i in [0, n), in parallel, the calling thread watching for a stop (see
// parallel_for_ranges_watched).
template <class Body>
void parallel_for_index_watched(std::size_t n, Body&& body) {
  if (n == 0) return;
  auto ranges = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i != end; ++i) body(i);
  };
  parallel_for_ranges_watched(n, ranges, 1);
}

// Returns {f(0), ..., f(n-1)}, computed in parallel and gathered in index order.
template <class F>
auto parallel_map(std::size_t n, F&& f, std::size_t grain = 1) {
  using T = decltype(f(std::size_t{0}));
  std::vector<T> out(n);
  parallel_for_index(n, [&](std::size_t i) { out[i] = f(i); }, grain);
  return out;
}

// parallel_map over a stoppable loop: after a stop the items not reached are value-initialised.
template <class F>
auto parallel_map_stoppable(std::size_t n, F&& f, std::size_t grain = 1) {
  using T = decltype(f(std::size_t{0}));
  std::vector<T> out(n);
  if (n == 0) return out;
  auto ranges = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i != end; ++i) out[i] = f(i);
  };
  parallel_for_ranges_stoppable(n, ranges, grain);
  return out;
}

}  // namespace welv_common
