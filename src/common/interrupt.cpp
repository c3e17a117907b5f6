#include "common/interrupt.hpp"

#include "common/call_context.hpp"

namespace welv_common {

namespace {

// Time between two runs of the check: short against the 0.2 s a user waits for, long against the
// cost of a check.
constexpr std::chrono::milliseconds kCheckEvery{5};

}  // namespace

InterruptScope::InterruptScope(InterruptCheck check)
    : outermost_(this_thread_call().interrupt == nullptr),
      check_(check),
      owner_(std::this_thread::get_id()) {
  if (outermost_) this_thread_call().interrupt = this;
}

InterruptScope::~InterruptScope() {
  if (outermost_) this_thread_call().interrupt = nullptr;
}

bool InterruptScope::interrupted() const {
  const InterruptScope* call = outermost_ ? this : this_thread_call().interrupt;
  return call != nullptr && call->requested_.load(std::memory_order_relaxed);
}

bool interrupt_requested() {
  InterruptScope* call = this_thread_call().interrupt;
  if (call == nullptr) return false;
  if (call->requested_.load(std::memory_order_relaxed)) return true;
  // The pool's threads only read the request: the check is the calling thread's.
  if (std::this_thread::get_id() != call->owner_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < call->next_) return false;
  call->next_ = now + kCheckEvery;
  if (!call->check_()) return false;
  call->requested_.store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace welv_common
