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

// Notes the thread on which the interpreter runs its signal handlers, its main thread
// (`threading.main_thread()`), when the module is imported (in the main interpreter: a
// sub-interpreter's import is refused, module.cpp); a child forked from another thread
// takes the forking thread as its main one, as the interpreter does. Returns -1 with an
// exception set when it cannot be read.
int note_main_thread();

// Whether the calling thread is the interpreter's main thread. Runs no Python code.
bool on_main_thread() noexcept;

// For a call stopped by Ctrl-C on a daemon thread, before it raises KeyboardInterrupt there:
// Python raises KeyboardInterrupt in the main thread only, and the main thread, which could not
// run while the call held the interpreter lock, may now end the interpreter. A daemon thread
// that raised at once would print its traceback while the interpreter ends (and could hold the
// standard error's lock when the interpreter flushes it, which aborts the process). So the call
// gives the lock to the main thread and waits, without it, until the main thread has run Python
// code after its signal handler (a pending call it runs then), and then briefly for the
// interpreter to start ending. When it ends, the thread asks for the lock back and the
// interpreter ends it there, quietly, and the process exits with the main thread's status;
// otherwise the call raises KeyboardInterrupt as on any other thread. A thread the interpreter
// waits for before it ends (not a daemon) raises at once. Call it under the lock, outside the
// pool's loops (the thread may be ended in it).
void yield_to_main_thread_if_daemon();

}  // namespace welv::bind
