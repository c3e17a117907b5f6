// How failures cross the binding.
//
// Inside a call, a body signals a Python exception by throwing: `PythonError`
// when a Python API call already set the exception, `Raise` to raise a type
// with a text. The entry shim (`guarded`) is the only place that catches. An
// allocation that fails anywhere in the call raises MemoryError, as the
// interpreter's own allocations do, so that a script can catch it like any
// other Exception, with a text: what the engine was building and its size
// (common/out_of_memory.hpp), or at least the call it ran in; every other C++
// exception is a broken invariant and becomes the internal-failure exception. Nothing escapes into the
// interpreter and the process keeps running, with one exception that is not
// ours to stop: the unwind that ends a thread (see `interpreter_lost`).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <concepts>
#include <cstdint>
#include <exception>
#include <expected>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/accuracy_notes.hpp"
#include "common/boxed.hpp"
#include "common/interrupt.hpp"
#include "common/out_of_memory.hpp"
#include "common/thread_exit.hpp"
#include "common/unit_range.hpp"
#include "py/sigint_watch.hpp"

namespace welv_analysis {
struct AnalysisError;
}  // namespace welv_analysis

namespace welv::bind {

// The Python exception is already set.
struct PythonError {};

// Raise `type` (a borrowed exception type) with `text`, the exception notes `notes` (shown
// under the traceback) and the attributes `attributes` set on the exception object (an int, a
// str or a list of floats).
struct Raise {
  using Value = std::variant<long long, std::string, std::vector<double>>;
  PyObject* type;
  std::string text;
  std::vector<std::string> notes = {};
  std::vector<std::pair<const char*, Value>> attributes = {};
};

// Sets the exception `r` describes. A failure on the way to its notes or attributes leaves the
// exception without them.
void set_raise(const Raise& r);

[[noreturn]] inline void raise_python_error() { throw PythonError{}; }
[[noreturn]] inline void raise_value_error(std::string text) {
  throw Raise{PyExc_ValueError, std::move(text)};
}

// `v`, or ValueError "{what} must be finite (got {})".
double finite(std::string_view what, double v);

// `v`, or ValueError with the range's refusal (a NaN is refused too).
double within(const welv_common::UnitRange& range, double v);

// Sets `type` with a UTF-8 text; bytes that are not UTF-8 are replaced.
void set_error(PyObject* type, std::string_view text);

// Raise ValueError with `text` whose exception object also holds `value` in the attribute
// `name`, for a failure that still has a result to hand over. Takes over `value`, a new
// reference (nullptr with an exception set when making it failed: that exception is raised).
[[noreturn]] void raise_value_error_with(std::string_view text, const char* name, PyObject* value);

// The binding's own exception for a broken invariant: a direct subclass of
// BaseException (so that `except Exception` in a script does not swallow it),
// created once per process and registered under no module name.
PyObject* internal_failure_type();
void set_internal_failure(const char* what);
// welv.AccuracyWarning, a subclass of RuntimeWarning: the warning of an answer the engine could
// give only at reduced accuracy (common/accuracy_notes.hpp).
PyObject* accuracy_warning_type();
// Issues the warning of `note` for the call that returned `result`: the result, or nullptr (the
// result released) when the warning was turned into an exception.
PyObject* warn_poor_accuracy(PyObject* result, const welv_common::AccuracyNote& note);

// Adds the note "while processing '{name}'" to the current exception. Without
// exception notes the exception stays as it is.
void note_parameter(const char* name);

// Puts `prefix` (UTF-8) before the text of the current exception, its type and notes kept.
void prefix_exception_text(std::string_view prefix);

// Gives the current exception, when it is a MemoryError without a text (the interpreter's own
// allocations raise it so), the text `text`; any other exception stays as it is.
void name_memory_error(std::string_view text);
// MemoryError "out of memory in {call}: an allocation failed" for an allocation of the engine
// that failed without saying what it built (a call without a name: "in the call").
void set_memory_error(const char* call);

// TypeError "'{}' object is not an instance of '{}'" (qualified name of the
// object's type), or "'None' is not an instance of '{}'".
void set_cast_error(PyObject* obj, const char* target);

// The engine's interrupt check on the calling thread: on the main thread, runs the interpreter's
// pending signal handlers and, when one raised (KeyboardInterrupt for Ctrl-C), keeps its
// exception aside. On a thread other than the main one, a SIGINT that came during the call
// raises KeyboardInterrupt when the call ends (sigint_watch.hpp); there it runs no Python code,
// as the pool's items may not (common/parallel.hpp).
bool signal_raised();

// Ends a call whose work was stopped by a signal: drops its result and raises the exception the
// handler raised, whatever the body set meanwhile. Returns nullptr.
PyObject* end_interrupted(PyObject* result);

// Whether this thread has lost the interpreter for good: the interpreter is being (or has been)
// finalised by another thread. A thread still inside a call then (a daemon thread, or a worker
// the main thread stopped waiting for) is ended by the interpreter as soon as it asks for the
// lock back, from Python code the call runs (an item's __float__, a generator): the thread exits
// where it stands, and the unwind of that exit runs the destructors of the call's frames. Those
// must not touch a Python object any more, nor catch the unwind. A thread that made a call knows
// its own thread state (note_call_thread); it has lost the interpreter when that state no longer
// holds the lock.
void note_call_thread() noexcept;
bool lost_interpreter_lock() noexcept;
inline bool interpreter_lost() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  if (!Py_IsFinalizing()) return false;
#else
  if (!_Py_IsFinalizing()) return false;
#endif
  return lost_interpreter_lock();
}

namespace detail {

// Not noexcept: the forced unwind of a thread that exits (common/thread_exit.hpp) must pass
// through to the thread's start, as it passes through the interpreter's own frames.
template <class F>
PyObject* guarded_body(F&& body, const char* call) {
  try {
    PyObject* result = body();
    if (result == nullptr && !PyErr_Occurred()) {
      set_internal_failure("a call failed without setting an exception");
    }
    return result;
  } catch (const PythonError&) {
    if (!PyErr_Occurred()) set_internal_failure("a call failed without setting an exception");
  } catch (const Raise& r) {
    set_raise(r);
  } catch (const welv_common::OutOfMemory& e) {
    set_error(PyExc_MemoryError, e.what());
  } catch (const std::bad_alloc&) {
    set_memory_error(call);
  } catch (const std::exception& e) {
    set_internal_failure(e.what());
  } catch (...) {
    // The thread is ending (interpreter_lost): swallowed, it would abort the process.
    if (welv_common::handling_thread_exit()) throw;
    set_internal_failure("unknown internal failure");
  }
  return nullptr;
}

}  // namespace detail

// Runs a call body and maps whatever it throws to a Python exception. Long engine work inside it
// looks for pending signals (Ctrl-C) and stops; the call then raises the handler's exception.
// `call` names the call in the text of a memory error that says nothing more.
template <class F>
PyObject* guarded(F&& body, const char* call = nullptr) {
  note_call_thread();
  const SigintWatch watch;
  const welv_common::InterruptScope scope(&signal_raised);
  const welv_common::AccuracyScope accuracy;
  PyObject* result = detail::guarded_body(std::forward<F>(body), call);
  if (scope.interrupted()) return end_interrupted(result);
  if (result == nullptr && PyErr_ExceptionMatches(PyExc_MemoryError)) {
    name_memory_error(std::string("out of memory in ") + (call != nullptr ? call : "the call"));
  }
  if (result != nullptr) {
    if (auto note = accuracy.worst()) return warn_poor_accuracy(result, *note);
  }
  return result;
}

// The one-line text of an engine error: its `text()` member or its
// `to_string` found beside the error type.
template <class E>
std::string error_text(const E& e) {
  if constexpr (requires { e.text(); }) {
    return std::string(e.text());
  } else {
    return to_string(e);
  }
}

// An analysis error: where a staged run stopped (attributes `event_index`, 0-based, and
// `event_kind`, and the note "at timeline event 37 of 763 (charg)"), and the model DOF of a
// failing equation (the note "failing equation 6: node 12 dz").
void add_context(const welv_analysis::AnalysisError& e, Raise& raise);
// The note "failing equation 6: node 2 rx" of a pivot that a driver reports in its own words.
void add_failing_equation(std::optional<std::uint64_t> equation, const std::string& dof,
                          Raise& raise);
// A boxed error (common/boxed.hpp) tells what the error it holds tells.
template <class T>
void add_context(const welv_common::Boxed<T>& e, Raise& raise) {
  add_context(e.get(), raise);
}
// The trace of an iteration that did not converge (its measure at every pass), which its text
// says is attached: the exception's attribute `trace`, a list of floats, and a note naming it.
void add_trace(const std::vector<double>& trace, Raise& raise);
// What an engine error tells beyond its text, as notes and attributes of the exception: that of
// the analysis error a driver's error wraps, at any depth (an alternative's `error` member: the
// inner solve of a form finding, the co-rotational error of a path-following driver), the trace
// of an iteration that did not converge (an alternative's `trace` member), and the DOF of the
// zero pivot of an unstable start.
template <class E>
void add_context(const E& e, Raise& raise) {
  if constexpr (requires { std::visit([](const auto&) {}, e.kind); }) {
    std::visit(
        [&raise](const auto& alternative) {
          if constexpr (requires { alternative.error; }) add_context(alternative.error, raise);
          if constexpr (requires {
                          { alternative.trace } -> std::same_as<const std::vector<double>&>;
                        }) {
            add_trace(alternative.trace, raise);
          }
        },
        e.kind);
  }
  if constexpr (requires { std::get_if<typename E::UnstableStart>(&e.kind)->dof; }) {
    if (const auto* inner = std::get_if<typename E::UnstableStart>(&e.kind)) {
      add_failing_equation(inner->equation, inner->dof, raise);
    }
  }
}

// The value of an engine result, or ValueError with `prefix` and the error's text (with the
// error's context).
template <class T, class E>
T unwrap(std::expected<T, E>&& r, std::string_view prefix = {}) {
  if (!r) {
    Raise raise{PyExc_ValueError, std::string(prefix) + error_text(r.error())};
    add_context(r.error(), raise);
    throw raise;
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace welv::bind
