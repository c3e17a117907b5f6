// Answers an engine call gives with fewer digits than a user would take for granted.
//
// The engine knows nothing of Python: whoever calls it opens a scope for the duration of the
// call, the solves note the accuracy they could estimate where it is poor, and the caller tells
// its user once the call has returned (the binding as a warning). The notes go to the record of
// the call the noting thread works for (common/call_context.hpp): the call's own thread, or a
// thread of the pool running part of the call's loops. A scope opened inside another on the same
// thread (a call made by Python code that a conversion runs) leaves the notes to the outer one.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace welv_common {

// A relative accuracy worse than this is noted: about four digits, which an engineer still reads.
inline constexpr double kPoorAccuracy = 1e-4;

// The least accurate answer noted during a call: its estimated relative error and the text that
// tells it; of notes with the same estimate, the one of the lowest order (a load case's id), so
// that the note a call gives does not depend on which thread noted first.
struct AccuracyNote {
  double estimate = 0.0;
  std::string text;
  std::int64_t order = 0;
};

class AccuracyScope {
 public:
  AccuracyScope();
  ~AccuracyScope();
  AccuracyScope(const AccuracyScope&) = delete;
  AccuracyScope& operator=(const AccuracyScope&) = delete;

  // The least accurate note of the call, for the outermost scope only; none otherwise.
  [[nodiscard]] std::optional<AccuracyNote> worst() const;

 private:
  friend void note_accuracy(double estimate, std::string text, std::int64_t order);
  friend class NotePlace;
  bool outermost_;
  mutable std::mutex lock_;  // notes come from every thread of the call's loops
  std::optional<AccuracyNote> worst_;
  std::string place_;  // NotePlace
};

// Records an answer whose estimated relative error is `estimate` (noted only above
// kPoorAccuracy, and only the least accurate of a call is kept); `text` says what the answer is
// and what to do, after the place the call is at (NotePlace) when one is open. Outside any scope
// it is dropped.
void note_accuracy(double estimate, std::string text, std::int64_t order = 0);

// Where in a long call the notes made meanwhile are earned: a staged run's "timeline event 3 of 7
// (CHARG)", whose increments are no load case of the user's. While it is open, the notes of the
// call (from any thread working for it) begin with it; at its end the call is back at the place
// it was before.
class NotePlace {
 public:
  explicit NotePlace(std::string place);
  ~NotePlace();
  NotePlace(const NotePlace&) = delete;
  NotePlace& operator=(const NotePlace&) = delete;

 private:
  AccuracyScope* call_;
  std::string saved_;
};

}  // namespace welv_common
