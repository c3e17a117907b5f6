/*
 * Matches the arguments of a Python call to a declared parameter list and produces the fixed texts
 * around it: TypeErrors, out-of-memory messages and documentation strings. The `bind` template
 * settles a purely positional call with a fitting count by itself and comes here for keywords or a
 * wrong count. `bind_arguments` then fills the slots from the tuple, next from the dictionary, and
 * looks for gaps last; the first failure sets the exception and ends the binding. Nothing is kept
 * between calls.
 */
#include "py/binding.hpp"

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/free_memory.hpp"

namespace welv::bind {

namespace detail {

void set_argument_memory_error(const char* call, const char* name, PyObject* o) {
  const Py_ssize_t n = PyObject_Length(o);
  if (n < 0) PyErr_Clear();  // no length to tell
  set_error(PyExc_MemoryError,
            n < 0 ? fmt::format("out of memory in {} reading '{}'", call, name)
                  : fmt::format("out of memory in {} reading '{}' ({} items)", call, name, n));
}

void name_result_memory_error(const char* call, const PythonFootprint& footprint) {
  std::string text = fmt::format("out of memory converting the result of {} into Python objects",
                                 call);
  if (footprint.whole) {
    text += fmt::format(": {} holding {} values, about {}",
                        footprint.sequences == 1
                            ? std::string("one list or tuple")
                            : fmt::format("{} lists and tuples", footprint.sequences),
                        footprint.values, welv_common::memory_text(footprint.bytes()));
  }
  name_memory_error(text);
}

}  // namespace detail

namespace {

// Gives "Model.add()" for class "Model" and name "add", or "add()" for a module function.
// Constructors are declared under the name "__new__", so their errors read "Model.__new__()".
std::string full_name(const Signature& s) {
  std::string n;
  if (s.cls != nullptr) {
    n += s.cls;
    n += '.';
  }
  n += s.name;
  n += "()";
  return n;
}

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// The parameter a keyword names, compared exactly on the UTF-8 text (no
// Python object is made per call).
std::size_t find_parameter(const Signature& s, PyObject* key) {
  if (!PyUnicode_Check(key)) return kNotFound;
  Py_ssize_t n = 0;
  const char* text = PyUnicode_AsUTF8AndSize(key, &n);
  if (text == nullptr) {
    PyErr_Clear();  // not encodable, hence no parameter's name
    return kNotFound;
  }
  // Comparing lengths first keeps memcmp inside both texts and rejects prefixes: "x" does not
  // match "xy".
  for (std::size_t i = 0; i < s.count; ++i) {
    const char* p = s.params[i];
    if (std::strlen(p) == static_cast<std::size_t>(n) && std::memcmp(p, text, n) == 0) return i;
  }
  return kNotFound;
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) {
        out += " and ";
      } else {
        out += i + 1 == names.size() ? ", and " : ", ";
      }
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

}  // namespace

// Fixed texts: users and tests match these exactly; change them only with their tests.
bool bind_arguments(const Signature& s, PyObject* args, PyObject* kwargs, PyObject** out) {
  const Py_ssize_t n = args == nullptr ? 0 : PyTuple_GET_SIZE(args);
  // This test must precede the copy below, because `out` has room for just `s.count` entries.
  if (n > static_cast<Py_ssize_t>(s.count)) {
    const std::string name = full_name(s);
    const char* verb = n == 1 ? "was" : "were";
    if (s.required == s.count) {
      PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zd %s given",
                   name.c_str(), s.count, n, verb);
    } else {
      PyErr_Format(PyExc_TypeError, "%s takes from %zu to %zu positional arguments but %zd %s given",
                   name.c_str(), s.required, s.count, n, verb);
    }
    return false;
  }
  // A null slot means omitted: the duplicate and missing checks below rely on it, and so does
  // `convert_one` when it picks a default.
  for (std::size_t i = 0; i < s.count; ++i) out[i] = nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) out[i] = PyTuple_GET_ITEM(args, i);

  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      const std::size_t i = find_parameter(s, key);
      if (i == kNotFound) {
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'",
                     full_name(s).c_str(), key);
        return false;
      }
      // The slot was already filled by position, as in f(1, x=2) where x is the first parameter.
      if (out[i] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'",
                     full_name(s).c_str(), s.params[i]);
        return false;
      }
      // Still the dictionary's reference; `bind` takes its own references once this function
      // succeeds, before any conversion runs.
      out[i] = value;
    }
  }

  std::vector<const char*> missing;
  // Checking the first `required` slots is enough, since `Info` asserts at compile time that
  // required parameters lead.
  for (std::size_t i = 0; i < s.required; ++i) {
    if (out[i] == nullptr) missing.push_back(s.params[i]);
  }
  if (!missing.empty()) {
    const std::string list = quoted_list(missing);
    PyErr_Format(PyExc_TypeError, "%s missing %zu required positional %s: %s",
                 full_name(s).c_str(), missing.size(),
                 missing.size() == 1 ? "argument" : "arguments", list.c_str());
    return false;
  }
  return true;
}

std::string make_doc(std::string_view head, bool with_self, const std::string* params,
                     std::size_t count, std::string_view description) {
  std::string doc(head);
  doc += '(';
  if (with_self) doc += count > 0 ? "$self, " : "$self";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) doc += ", ";
    doc += params[i];
  }
  // Python recognises this exact separator as the end of the signature and takes
  // `__text_signature__` from what precedes it. With head "add", self and parameters "x" and
  // "y=1", the string starts "add($self, x, y=1)".
  doc += ")\n--\n\n";
  doc += description;
  return doc;
}

}  // namespace welv::bind
