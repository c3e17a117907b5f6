// Stopping long engine work on request (Ctrl-C at the Python prompt).
//
// The engine knows nothing of Python: whoever calls it installs a check for its own thread (the
// binding asks the interpreter for pending signals) for the duration of the call. Long loops ask
// `interrupt_requested()` at safe points, between iterations, steps, probes or chunks, where
// stopping leaves nothing half-written but their own work. On the calling thread that runs the
// installed check; on the pool's workers it reads the flag the calling thread sets, so a parallel
// loop stops at its next chunk. A driver that sees the request returns the "interrupted" analysis
// error; an operation without an error type (a placement's extremes) returns early with a
// meaningless value. Either way the one who asked for the stop drops the result.
#pragma once

#include <cstddef>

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

  // Whether a stop was requested while the scope was installed.
  [[nodiscard]] bool interrupted() const;

 private:
  bool outermost_;
};

// Whether the work in progress should stop: false outside any scope.
[[nodiscard]] bool interrupt_requested();

}  // namespace welv_common
