#include "common/interrupt.hpp"

#include <atomic>
#include <chrono>

namespace welv_common {

namespace {

// The request, read by every worker. One call into the engine runs at a time: the binding holds
// the interpreter lock throughout, so one flag serves.
std::atomic<bool> g_requested{false};

// The check and its pacing, on the thread that installed it; workers have none.
thread_local InterruptCheck t_check = nullptr;
thread_local std::chrono::steady_clock::time_point t_next{};

// Time between two runs of the check: short against the 0.2 s a user waits for, long against the
// cost of a check.
constexpr std::chrono::milliseconds kCheckEvery{5};

}  // namespace

InterruptScope::InterruptScope(InterruptCheck check) : outermost_(t_check == nullptr) {
  if (!outermost_) return;
  t_check = check;
  t_next = {};
  g_requested.store(false, std::memory_order_relaxed);
}

InterruptScope::~InterruptScope() {
  if (!outermost_) return;
  t_check = nullptr;
  g_requested.store(false, std::memory_order_relaxed);
}

bool InterruptScope::interrupted() const { return g_requested.load(std::memory_order_relaxed); }

bool interrupt_requested() {
  if (g_requested.load(std::memory_order_relaxed)) return true;
  if (t_check == nullptr) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < t_next) return false;
  t_next = now + kCheckEvery;
  if (!t_check()) return false;
  g_requested.store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace welv_common
