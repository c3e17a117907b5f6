#include "py/sigint_watch.hpp"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <csignal>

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
