/*
 * Keeps one worst note per call in the outermost scope, which threads reach through their call
 * context. Noting, reading the result and switching the place all take that scope's lock. The
 * scope must outlive each NotePlace opened under it and any thread still noting into it.
 */
#include "common/accuracy_notes.hpp"

#include <utility>

#include "common/call_context.hpp"

namespace welv_common {

AccuracyScope::AccuracyScope() : outermost_(this_thread_call().accuracy == nullptr) {
  if (outermost_) this_thread_call().accuracy = this;
}

AccuracyScope::~AccuracyScope() {
  if (outermost_) this_thread_call().accuracy = nullptr;
}

std::optional<AccuracyNote> AccuracyScope::worst() const {
  if (!outermost_) return std::nullopt;
  const std::lock_guard guard(lock_);
  return worst_;
}

void note_accuracy(double estimate, std::string text, std::int64_t order) {
  // A NaN estimate is no estimate: whatever computed it reports its own failure.
  if (!(estimate > kPoorAccuracy)) return;
  AccuracyScope* call = this_thread_call().accuracy;
  if (call == nullptr) return;
  const std::lock_guard guard(call->lock_);
  std::optional<AccuracyNote>& worst = call->worst_;
  // On equal estimates the lower order wins: order 2 replaces order 5, but not the reverse.
  if (worst && (worst->estimate > estimate ||
                (worst->estimate == estimate && worst->order <= order))) {
    return;
  }
  if (!call->place_.empty()) text = call->place_ + ", " + text;
  worst = AccuracyNote{estimate, std::move(text), order};
}

NotePlace::NotePlace(std::string place) : call_(this_thread_call().accuracy) {
  if (call_ == nullptr) return;
  const std::lock_guard guard(call_->lock_);
  saved_ = std::exchange(call_->place_, std::move(place));
}

NotePlace::~NotePlace() {
  if (call_ == nullptr) return;
  const std::lock_guard guard(call_->lock_);
  // Nested places must close in reverse order, or a stale prefix comes back.
  call_->place_ = std::move(saved_);
}

}  // namespace welv_common
