#include "py/errors.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/number_text.hpp"
#include "py/sigint_watch.hpp"

namespace welv::bind {

namespace {

// The exception a signal handler raised during the current call, until the call ends.
thread_local PyObject* t_signal_type = nullptr;
thread_local PyObject* t_signal_value = nullptr;
thread_local PyObject* t_signal_traceback = nullptr;
// Ctrl-C seen by the check of a call on a thread other than the main one: KeyboardInterrupt when
// the call ends.
thread_local bool t_ctrl_c = false;

// The thread state of the calling thread, noted at each call's entry (under the lock).
thread_local PyThreadState* t_thread_state = nullptr;

// The thread state that holds the interpreter lock: the one current on this thread from 3.12 on
// (none on a thread waiting for the lock), the one current in the process before.
PyThreadState* lock_holder() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return PyThreadState_GetUnchecked();
#else
  return _PyThreadState_UncheckedGet();
#endif
}

}  // namespace

void note_call_thread() noexcept { t_thread_state = PyThreadState_Get(); }

bool lost_interpreter_lock() noexcept {
  // A thread that made no call runs no destructor of ours but under the lock (the one that
  // finalises, deallocating objects).
  return t_thread_state != nullptr && lock_holder() != t_thread_state;
}

bool signal_raised() {
  // A thread that has lost the interpreter is being ended: it stops its work and touches nothing
  // of Python on the way out.
  if (interpreter_lost()) return true;
  if (!on_main_thread()) {
    // Another thread: the interpreter runs no handler there. A SIGINT counted since the call
    // started stops the call as Ctrl-C would stop it on the main thread, with KeyboardInterrupt,
    // set once the call has ended (end_interrupted). This check runs inside the pool's items, on
    // a thread the interpreter ends when it shuts down as soon as the thread gives up its lock:
    // it runs no Python code (common/parallel.hpp).
    if (!sigint_counted() || !ctrl_c_raises()) return false;
    t_ctrl_c = true;
    return true;
  }
  // The main thread runs the interpreter's pending signal handlers (it is the thread that shuts
  // the interpreter down, never one ended by it). A SIGINT counted since the call started is
  // pending once counted, and handled by a second look.
  if (PyErr_CheckSignals() == 0) {
    if (!sigint_counted()) return false;
    if (PyErr_CheckSignals() == 0) {
      if (!ctrl_c_raises()) return false;
      PyErr_SetNone(PyExc_KeyboardInterrupt);
    }
  }
  // Kept aside: the body turns the engine's stop into an error of its own on the way out.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (t_signal_type == nullptr) {
    t_signal_type = type;
    t_signal_value = value;
    t_signal_traceback = tb;
  } else {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
  }
  return true;
}

PyObject* end_interrupted(PyObject* result) {
  Py_XDECREF(result);
  if (t_signal_type != nullptr) {
    PyErr_Clear();
    PyErr_Restore(t_signal_type, t_signal_value, t_signal_traceback);
    t_signal_type = t_signal_value = t_signal_traceback = nullptr;
  } else if (t_ctrl_c) {
    PyErr_Clear();
    t_ctrl_c = false;
    yield_to_main_thread_if_daemon();
    PyErr_SetNone(PyExc_KeyboardInterrupt);
  } else if (!PyErr_Occurred()) {
    // A nested call already raised the handler's exception and Python code in between dropped
    // it: stop all the same.
    PyErr_SetNone(PyExc_KeyboardInterrupt);
  }
  t_ctrl_c = false;
  return nullptr;
}

double finite(std::string_view what, double v) {
  if (!std::isfinite(v)) {
    raise_value_error(fmt::format("{} must be finite (got {})", what, welv_common::Num{v}));
  }
  return v;
}

double within(const welv_common::UnitRange& range, double v) {
  if (!range.holds(v)) raise_value_error(welv_common::out_of_range_text(range, v));
  return v;
}

void set_error(PyObject* type, std::string_view text) {
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (s == nullptr) return;  // the decoding failure is the exception now
  PyErr_SetObject(type, s);
  Py_DECREF(s);
}

namespace {

// A new list of floats, or nullptr with an exception set.
PyObject* float_list(const std::vector<double>& values) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* f = PyFloat_FromDouble(values[i]);
    if (f == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), f);
  }
  return list;
}

// Runs edit(value) on the exception set now, fetched and normalised to its instance (its traceback
// attached), and sets it again, edited. Without an exception, or where it cannot be normalised,
// it is left as it is. A failure inside `edit` is edit's to clear: the exception stays the one
// being edited.
template <class Edit>
void edit_exception(Edit&& edit) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (value != nullptr) {
    if (tb != nullptr) PyException_SetTraceback(value, tb);
    edit(value);
  }
  PyErr_Restore(type, value, tb);
}

// Adds the exception note `note` to `value`; without exception notes it stays as it is.
void add_note(PyObject* value, std::string_view note) {
  PyObject* n = PyUnicode_DecodeUTF8(note.data(), static_cast<Py_ssize_t>(note.size()), "replace");
  PyObject* done = n != nullptr ? PyObject_CallMethod(value, "add_note", "O", n) : nullptr;
  if (done == nullptr) PyErr_Clear();
  Py_XDECREF(done);
  Py_XDECREF(n);
}

}  // namespace

void add_trace(const std::vector<double>& trace, Raise& raise) {
  raise.attributes.emplace_back("trace", trace);
  raise.notes.push_back(
      fmt::format("trace attached: {} values, one per pass, in the exception's attribute `trace`",
                  trace.size()));
}

void set_raise(const Raise& r) {
  set_error(r.type, r.text);
  if (r.notes.empty() && r.attributes.empty()) return;
  edit_exception([&r](PyObject* value) {
    for (const auto& [name, v] : r.attributes) {
      PyObject* o = nullptr;
      if (const auto* n = std::get_if<long long>(&v)) {
        o = PyLong_FromLongLong(*n);
      } else if (const auto* t = std::get_if<std::string>(&v)) {
        o = PyUnicode_DecodeUTF8(t->data(), static_cast<Py_ssize_t>(t->size()), "replace");
      } else {
        o = float_list(std::get<std::vector<double>>(v));
      }
      if (o == nullptr || PyObject_SetAttrString(value, name, o) != 0) PyErr_Clear();
      Py_XDECREF(o);
    }
    for (const std::string& note : r.notes) add_note(value, note);
  });
}

void raise_value_error_with(std::string_view text, const char* name, PyObject* value) {
  if (value == nullptr) raise_python_error();
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  PyObject* e = s != nullptr ? PyObject_CallOneArg(PyExc_ValueError, s) : nullptr;
  Py_XDECREF(s);
  // A failure on the way leaves its own exception set, and that one is raised.
  if (e != nullptr && PyObject_SetAttrString(e, name, value) == 0) {
    PyErr_SetObject(PyExc_ValueError, e);
  }
  Py_XDECREF(e);
  Py_DECREF(value);
  raise_python_error();
}

namespace {

// An exception class made at its first use and kept for the rest of the process, like the
// classes' type objects; nullptr, with the failure set, when it could not be made.
PyObject* kept_exception_type(PyObject*& type, const char* name, const char* doc,
                              PyObject* base) {
  if (type == nullptr) type = PyErr_NewExceptionWithDoc(name, doc, base, nullptr);
  return type;
}

}  // namespace

PyObject* internal_failure_type() {
  static PyObject* type = nullptr;
  return kept_exception_type(
      type, "welv.InternalFailure",
      "An internal failure of welv (a broken invariant), raised instead of aborting the "
      "process. It derives from BaseException, so that `except Exception` does not hide it.",
      PyExc_BaseException);
}

PyObject* accuracy_warning_type() {
  static PyObject* type = nullptr;
  return kept_exception_type(
      type, "welv.AccuracyWarning",
      "Warned when a plain solve of the structure would keep fewer than about four digits: "
      "its stiffnesses span more orders of magnitude than double precision resolves well. The "
      "answers were refined; the text gives the bound of a plain solve's relative error, what "
      "was done and what to change in the model.",
      PyExc_RuntimeWarning);
}

PyObject* warn_poor_accuracy(PyObject* result, const welv_common::AccuracyNote& note) {
  PyObject* type = accuracy_warning_type();
  if (type == nullptr || PyErr_WarnEx(type, note.text.c_str(), 1) < 0) {
    Py_DECREF(result);
    return nullptr;
  }
  return result;
}

void set_internal_failure(const char* what) {
  PyObject* type = internal_failure_type();
  if (type == nullptr) return;  // the creation failure is the exception now
  set_error(type, what);
}

void note_parameter(const char* name) {
  edit_exception([name](PyObject* value) {
    add_note(value, "while processing '" + std::string(name) + "'");
  });
}

void prefix_exception_text(std::string_view prefix) {
  edit_exception([prefix](PyObject* value) {
    PyObject* head =
        PyUnicode_DecodeUTF8(prefix.data(), static_cast<Py_ssize_t>(prefix.size()), "replace");
    PyObject* text = head != nullptr ? PyObject_Str(value) : nullptr;
    PyObject* prefixed = text != nullptr ? PyUnicode_Concat(head, text) : nullptr;
    PyObject* args = prefixed != nullptr ? PyTuple_Pack(1, prefixed) : nullptr;
    // A failure on the way leaves the exception as it was.
    if (args == nullptr || PyObject_SetAttrString(value, "args", args) != 0) PyErr_Clear();
    Py_XDECREF(args);
    Py_XDECREF(prefixed);
    Py_XDECREF(text);
    Py_XDECREF(head);
  });
}

void name_memory_error(std::string_view text) {
  if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return;
  edit_exception([text](PyObject* value) {
    PyObject* args = PyObject_GetAttrString(value, "args");
    const bool bare = args != nullptr && PyTuple_Check(args) && PyTuple_GET_SIZE(args) == 0;
    Py_XDECREF(args);
    PyObject* s = bare ? PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                              "replace")
                       : nullptr;
    PyObject* named = s != nullptr ? PyTuple_Pack(1, s) : nullptr;
    // A failure on the way leaves the exception as it was.
    if (named == nullptr || PyObject_SetAttrString(value, "args", named) != 0) PyErr_Clear();
    Py_XDECREF(named);
    Py_XDECREF(s);
  });
}

void set_memory_error(const char* call) {
  set_error(PyExc_MemoryError, fmt::format("out of memory in {}: an allocation failed",
                                           call != nullptr ? call : "the call"));
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
void set_cast_error(PyObject* obj, const char* target) {
  if (obj == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", target);
    return;
  }
  PyObject* qualname = PyType_GetQualName(Py_TYPE(obj));
  if (qualname == nullptr) return;
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qualname, target);
  Py_DECREF(qualname);
}

}  // namespace welv::bind
