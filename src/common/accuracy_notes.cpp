#include "common/accuracy_notes.hpp"

#include <mutex>
#include <utility>

namespace welv_common {

namespace {

std::mutex g_lock;
AccuracyScope* g_current = nullptr;  // the record notes go to, under g_lock
thread_local int t_depth = 0;        // scopes open on this thread

}  // namespace

AccuracyScope::AccuracyScope() : outermost_(t_depth++ == 0) {
  if (!outermost_) return;
  std::lock_guard guard(g_lock);
  previous_ = g_current;
  g_current = this;
}

AccuracyScope::~AccuracyScope() {
  --t_depth;
  if (!outermost_) return;
  std::lock_guard guard(g_lock);
  g_current = previous_;
}

std::optional<AccuracyNote> AccuracyScope::worst() const {
  if (!outermost_) return std::nullopt;
  std::lock_guard guard(g_lock);
  return worst_;
}

void note_accuracy(double estimate, std::string text) {
  // A NaN estimate is no estimate: whatever computed it reports its own failure.
  if (!(estimate > kPoorAccuracy)) return;
  std::lock_guard guard(g_lock);
  if (g_current == nullptr) return;
  std::optional<AccuracyNote>& worst = g_current->worst_;
  if (worst && worst->estimate >= estimate) return;
  worst = AccuracyNote{estimate, std::move(text)};
}

}  // namespace welv_common
