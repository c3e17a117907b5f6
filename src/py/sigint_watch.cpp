#include "py/sigint_watch.hpp"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <pthread.h>

#include "py/convert.hpp"

namespace welv::bind {

namespace {

// The SIGINT handler that was in place when the counting one went in front of it (the
// interpreter's), and the signals counted since the process started.
std::atomic<PyOS_sighandler_t> g_previous{nullptr};
std::atomic<std::uint64_t> g_count{0};
static_assert(std::atomic<PyOS_sighandler_t>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

// The interpreter's main thread (note_main_thread); 0 before the module is imported.
std::atomic<unsigned long> g_main_thread{0};

// In a forked child the forking thread is the only one left, and the interpreter's main thread
// from then on.
void main_thread_after_fork() noexcept {
  g_main_thread.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
}

// The pending calls the main thread has run for yield_to_main_thread_if_daemon.
std::atomic<std::uint64_t> g_main_turns{0};

int count_main_turn(void*) {
  g_main_turns.fetch_add(1, std::memory_order_release);
  return 0;
}

bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// Whether the calling thread is a daemon thread, one the interpreter does not wait for: a thread
// that the threading module did not start counts as one, as it counts it. An error reading it
// counts as no (the call raises at once, as before).
bool daemon_thread() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  OwnedRef threading(PyImport_ImportModule("threading"));
  OwnedRef current(threading ? PyObject_CallMethod(threading.get(), "current_thread", nullptr)
                             : nullptr);
  OwnedRef daemon(current ? PyObject_GetAttrString(current.get(), "daemon") : nullptr);
  const bool yes = daemon && PyObject_IsTrue(daemon.get()) == 1;
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
  return yes;
}

// The count when the outermost call on this thread started, and the depth of nested calls.
thread_local std::uint64_t t_start = 0;
thread_local int t_depth = 0;

// Runs the interpreter's handler first: once the count has moved, the main thread's handler of
// the signal is pending (the release pairs with the acquire of the reader).
void count_sigint(int signal) {
  if (PyOS_sighandler_t previous = g_previous.load(std::memory_order_relaxed);
      previous != nullptr) {
    previous(signal);
  }
  g_count.fetch_add(1, std::memory_order_release);
}

// Puts the counting handler in front of the current one: the first time, in front of whatever
// function is installed (the interpreter's handler), which it then calls; later only when that
// same handler is current again (the script's signal.signal put the interpreter's back). A handler
// of another kind in front (one that may chain to the counting one, as faulthandler's does) is
// left there: put in front of it, each would call the other without end. Nothing is chained in
// front of no function (SIGINT ignored, or ending the process as by default: nothing to count).
// Runs under the interpreter lock, so that no other thread changes the handler meanwhile (the
// signal module changes it under the lock too).
void chain_handler() {
  const PyOS_sighandler_t current = PyOS_getsig(SIGINT);
  if (current == &count_sigint || current == SIG_DFL || current == SIG_IGN ||
      current == SIG_ERR) {
    return;
  }
  const PyOS_sighandler_t previous = g_previous.load(std::memory_order_relaxed);
  if (previous == nullptr) {
    g_previous.store(current, std::memory_order_relaxed);
  } else if (current != previous) {
    return;
  }
  PyOS_setsig(SIGINT, &count_sigint);
}

}  // namespace

SigintWatch::SigintWatch() noexcept {
  if (t_depth++ > 0) return;
  if (g_previous.load(std::memory_order_relaxed) == nullptr) chain_handler();
  t_start = g_count.load(std::memory_order_relaxed);
}

SigintWatch::~SigintWatch() { --t_depth; }

int note_main_thread() {
  // The interpreter's own record, read through the threading module: a thread's identity is
  // not something the C API tells of the main thread.
  OwnedRef threading(PyImport_ImportModule("threading"));
  OwnedRef main(threading ? PyObject_CallMethod(threading.get(), "main_thread", nullptr) : nullptr);
  OwnedRef ident(main ? PyObject_GetAttrString(main.get(), "ident") : nullptr);
  if (!ident) return -1;
  const unsigned long value = PyLong_AsUnsignedLong(ident.get());
  if (value == static_cast<unsigned long>(-1) && PyErr_Occurred()) return -1;
  g_main_thread.store(value, std::memory_order_relaxed);
  // Under the interpreter lock: registered once per process.
  static const bool registered = pthread_atfork(nullptr, nullptr, &main_thread_after_fork) == 0;
  if (!registered) {
    PyErr_SetString(PyExc_OSError, "welv: could not register its fork handler");
    return -1;
  }
  return 0;
}

bool on_main_thread() noexcept {
  return PyThread_get_thread_ident() == g_main_thread.load(std::memory_order_relaxed);
}

void yield_to_main_thread_if_daemon() {
  if (on_main_thread() || !daemon_thread()) return;
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  const std::uint64_t turns = g_main_turns.load(std::memory_order_acquire);
  const bool scheduled = Py_AddPendingCall(&count_main_turn, nullptr) == 0;
  PyThreadState* state = PyEval_SaveThread();
  // Until the main thread has run Python code again: it has then run its signal handler. A main
  // thread that runs none (blocked in C code that does not look for signals) cannot be ending
  // the interpreter meanwhile: after a while the call goes on without it.
  auto until = steady_clock::now() + milliseconds(2000);
  while (scheduled && g_main_turns.load(std::memory_order_acquire) == turns &&
         !interpreter_finalizing() && steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  // The main thread, once back in Python code, goes on or ends the interpreter within moments.
  until = steady_clock::now() + milliseconds(500);
  while (!interpreter_finalizing() && steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  // When the interpreter is ending, it ends this thread here.
  PyEval_RestoreThread(state);
}

bool sigint_counted() {
  // The script may have set a handler since the chain went in (signal.signal puts the
  // interpreter's own back): chain again in front of the interpreter's.
  chain_handler();
  const std::uint64_t now = g_count.load(std::memory_order_acquire);
  if (now == t_start) return false;
  t_start = now;
  return true;
}

bool ctrl_c_raises() {
  // The handler is read from the interpreter's own signal module (the `signal` module's
  // getsignal is Python code, which may give up the interpreter lock): a lookup in the modules'
  // table and a call of a builtin that returns the handler it holds, neither of which runs
  // Python code. The check runs inside the pool's items, where that is the rule
  // (common/parallel.hpp). The objects are kept for the process.
  static PyObject* getsignal = nullptr;
  static PyObject* fallback = nullptr;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);  // an exception already set stays as it is
  if (getsignal == nullptr || fallback == nullptr) {
    PyObject* module = PyDict_GetItemString(PyImport_GetModuleDict(), "_signal");  // borrowed
    if (module != nullptr) {
      if (getsignal == nullptr) getsignal = PyObject_GetAttrString(module, "getsignal");
      if (fallback == nullptr) fallback = PyObject_GetAttrString(module, "default_int_handler");
    }
  }
  OwnedRef number(PyLong_FromLong(SIGINT));
  OwnedRef handler(getsignal != nullptr && number ? PyObject_CallOneArg(getsignal, number.get())
                                                  : nullptr);
  const bool raises = handler && fallback != nullptr && handler.get() == fallback;
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
  return raises;
}

}  // namespace welv::bind
