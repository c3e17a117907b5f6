// Ctrl-C for a call made on a thread other than the main one.
//
// The interpreter runs its signal handlers on the main thread only, and a call into the engine
// holds the interpreter lock to its end: while a worker thread's call runs, the main thread
// cannot even run its handler, and the call never learns of the signal. The binding therefore
// puts a handler of its own in front of the interpreter's SIGINT handler, which it still calls
// first: it counts the signals. A call notes the count when it starts; its interrupt check on any
// thread stops it when the count has moved and Ctrl-C means KeyboardInterrupt (the interpreter's
// default handler is the one installed). The main thread keeps its own KeyboardInterrupt, raised
// as soon as the call lets it run.
#pragma once

#include <cstdint>

namespace welv::bind {

// Notes the signal count at the start of the outermost call on this thread (an inner call, made
// by Python code a conversion runs, keeps the outer count) and puts the counting handler in
// front of the interpreter's when it is not there yet.
class SigintWatch {
 public:
  SigintWatch() noexcept;
  ~SigintWatch();
  SigintWatch(const SigintWatch&) = delete;
  SigintWatch& operator=(const SigintWatch&) = delete;
};

// Whether a SIGINT was counted since the current call started (or since this was last asked),
// putting the counting handler back in front when the script replaced it. On the main thread the
// interpreter's handler of that signal is then pending, tripped before the count moved.
bool sigint_counted();

// Whether Ctrl-C raises KeyboardInterrupt: the interpreter's default SIGINT handler is the one
// installed. A handler of the script's own decides for itself, on the main thread. Runs no
// Python code.
bool ctrl_c_raises();

}  // namespace welv::bind
