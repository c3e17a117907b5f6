// What the threads doing one engine call's work share: the call's stop request and the record of
// its accuracy notes.
//
// The thread that makes a call opens both (InterruptScope, AccuracyScope); each thread holds the
// context of the call it works for. Calls may be open on several threads at once (Python code a
// call runs, an argument's __float__ that waits, lets another thread in and make a call of its
// own), so a request or a note never goes to a call by the order calls opened in, only by the
// thread: a call's request stops its own work, a note comes with the call that earned it, and no
// thread refers to a call once its scope has ended. The pool's threads that run part of a
// call's loops take the context of the thread that started the loop for the time they do
// (common/parallel.cpp, WorkFor), and give back the one they had.
#pragma once

namespace welv_common {

class InterruptScope;
class AccuracyScope;

struct CallContext {
  InterruptScope* interrupt = nullptr;  // the outermost InterruptScope of the call
  AccuracyScope* accuracy = nullptr;    // the outermost AccuracyScope of the call
};

// The context of the call the calling thread works for (both empty outside any).
[[nodiscard]] CallContext& this_thread_call() noexcept;

// Gives the calling thread `context` until the scope ends, then the one it had: a thread of the
// pool that runs part of a loop for the call that started it.
class WorkFor {
 public:
  explicit WorkFor(const CallContext& context) noexcept : saved_(this_thread_call()) {
    this_thread_call() = context;
  }
  ~WorkFor() { this_thread_call() = saved_; }
  WorkFor(const WorkFor&) = delete;
  WorkFor& operator=(const WorkFor&) = delete;

 private:
  CallContext saved_;
};

}  // namespace welv_common
