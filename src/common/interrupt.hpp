// Stopping long engine work on request (Ctrl-C at the Python prompt).
//
// The engine knows nothing of Python: whoever calls it installs a check for its own thread (the
// binding asks the interpreter for pending signals) for the duration of the call. Long loops ask
// `interrupt_requested()` at safe points, between iterations, steps, probes or chunks, where
// stopping leaves nothing half-written but their own work. On the thread that made the call that
// runs the installed check; on the pool's threads running part of the call's loops it reads the
// request the call's thread sets (common/call_context.hpp), so a parallel loop stops at its next
// chunk. A request belongs to the call whose check saw it: calls open on other threads at the
// same time go on. A driver that sees the request returns the "interrupted" analysis error; an
// operation without an error type (a placement's extremes) returns early with a meaningless
// value. Either way the one who asked for the stop drops the result.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace welv_common {

// Items of a serial sweep between two looks at `interrupt_requested` (each item costs a few
// binary searches: a look per item would cost more than the item).
inline constexpr std::size_t kPollEvery = 4096;

// Returns true when the caller wants the work stopped. Runs on the thread that installed it, at
// most every few milliseconds, and must be cheap.
using InterruptCheck = bool (*)();

// Installs `check` on the calling thread until the scope ends. Scopes nest: an inner one (a
// call made from inside another) keeps the outer check and its request.
class InterruptScope {
 public:
  explicit InterruptScope(InterruptCheck check);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // Whether a stop was requested while the scope was installed (for an inner scope: the outer
  // call's request).
  [[nodiscard]] bool interrupted() const;

 private:
  friend bool interrupt_requested();
  bool outermost_;
  InterruptCheck check_;
  std::thread::id owner_;  // the thread that runs the check
  std::atomic<bool> requested_{false};
  std::chrono::steady_clock::time_point next_{};  // the next run of the check, on owner_ only
};

// Whether the work in progress should stop: false outside any scope.
[[nodiscard]] bool interrupt_requested();

}  // namespace welv_common
