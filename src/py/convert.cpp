/*
 * Carries out the non-template half of the Python/C++ conversions: text for signature defaults,
 * list length checks, and the reading of ints, bools and strings. A failed reader returns false
 * with the Python exception set, and the Conv templates pass that false up unchanged. Only
 * raise_conversion_error leaves by raising, for lists converted inside a call's body. Probes whose
 * failure has another answer clear the exception first, so no stale error outlives them.
 */
#include "py/convert.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace welv::bind {

std::string float_literal(double v) {
  if (!std::isfinite(v)) return "...";
  // Shortest round-trip digits, then Python's repr layout: plain notation for
  // decimal exponents -4 to 15 (always with a fractional part), otherwise
  // d.ddde+XX with at least two exponent digits.
  std::array<char, 64> buf{};
  // One digit stands before the point here, so the exponent alone places it: 1500.0 gives 1.5e+03,
  // that is digits 15 and exponent 3.
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  std::string s(buf.data(), res.ptr);
  std::string sign;
  // With the sign set aside, digit positions count from 0; negative zero keeps its sign and ends
  // as -0.0.
  if (s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  const auto e = s.find('e');
  std::string digits = s.substr(0, e);
  const int exp = std::stoi(s.substr(e + 1));
  if (auto dot = digits.find('.'); dot != std::string::npos) digits.erase(dot, 1);
  if (exp >= -4 && exp < 16) {
    std::string out;
    if (exp < 0) {
      // 0.00025 has digits 25 and exponent -4, so three zeros follow the point.
      out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else {
      const auto int_digits = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= int_digits) {
        // Digits 15 with exponent 3 need four integer places: two zeros are added, giving 1500.0.
        out = digits + std::string(int_digits - digits.size(), '0') + ".0";
      } else {
        out = digits.substr(0, int_digits) + "." + digits.substr(int_digits);
      }
    }
    return sign + out;
  }
  std::string mantissa = digits.substr(0, 1);
  if (digits.size() > 1) mantissa += "." + digits.substr(1);
  const int a = std::abs(exp);
  return sign + mantissa + "e" + (exp < 0 ? "-" : "+") + (a < 10 ? "0" : "") + std::to_string(a);
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
void set_length_error(std::size_t expected, Py_ssize_t got) {
  PyErr_Format(PyExc_ValueError, "expected a sequence of length %zu (got %zd)", expected, got);
}

// Python counts a str as a sequence, so without this refusal "abc" would be read as three items.
void set_str_as_list_error() {
  PyErr_SetString(PyExc_TypeError, "a str is not accepted as a list: pass a list of items");
}

bool list_length_allowed(std::size_t n) {
  if (n <= kMaxListItems) return true;
  PyErr_Format(PyExc_ValueError, "a list holds at most %zu items (got %zu)", kMaxListItems, n);
  return false;
}

void raise_conversion_error(const char* parameter) {
  note_parameter(parameter);
  raise_python_error();
}

bool bounded_length(PyObject* o, std::optional<std::size_t>& n) {
  const Py_ssize_t len = PySequence_Size(o);
  if (len >= 0) {
    n = static_cast<std::size_t>(len);
    return list_length_allowed(*n);
  }
  // An overflowing len() is a real length past every bound, so its error stays set. Any other
  // failure counts as no length: the result is true with n empty, and the caller must count the
  // items itself.
  if (PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
  PyErr_Clear();  // no length
  n.reset();
  return true;
}

bool stop_requested() {
  if (!welv_common::interrupt_requested()) return false;
  PyErr_SetNone(PyExc_KeyboardInterrupt);
  return true;
}

// Fixed texts: users and tests match these exactly; change them only with their tests.
void set_tuple_arity_error(std::size_t expected, Py_ssize_t got) {
  PyErr_Format(PyExc_ValueError, "expected tuple of length %zu, but got tuple of length %zd",
               expected, got);
}

// For example, 40000 for a short reads as too large, and -129 for a signed char as too small.
void set_narrow_overflow(const char* ctype, bool too_small) {
  PyErr_Format(PyExc_OverflowError, "Python int too %s to convert to C %s",
               too_small ? "small" : "large", ctype);
}

bool int_from_python(PyObject* o, long long& out) {
  if (PyLong_Check(o)) {
    out = PyLong_AsLongLong(o);
    // -1 is also a valid value, so only a pending exception tells failure from it.
    return !(out == -1 && PyErr_Occurred());
  }
  // Takes objects that define __index__, such as numpy integers; a float has none and fails with
  // TypeError rather than being truncated.
  OwnedRef index(PyNumber_Index(o));
  if (!index) return false;
  out = PyLong_AsLongLong(index.get());
  return !(out == -1 && PyErr_Occurred());
}

bool uint_from_python(PyObject* o, unsigned long long& out) {
  // The new reference to an int lets OwnedRef drop one in both cases. A negative value fails below
  // with OverflowError.
  OwnedRef index(PyLong_Check(o) ? Py_NewRef(o) : PyNumber_Index(o));
  if (!index) return false;
  out = PyLong_AsUnsignedLongLong(index.get());
  return !(out == static_cast<unsigned long long>(-1) && PyErr_Occurred());
}

namespace {

// A numpy boolean scalar: type named "bool_" or "bool" in the module numpy.
bool is_numpy_bool(PyTypeObject* type) {
  OwnedRef name(PyType_GetName(type));
  if (!name) {
    PyErr_Clear();
    return false;
  }
  if (PyUnicode_CompareWithASCIIString(name.get(), "bool_") != 0 &&
      PyUnicode_CompareWithASCIIString(name.get(), "bool") != 0) {
    return false;
  }
  // The name alone could belong to a user's class, so the module must match too. Lookup errors are
  // cleared because the caller reports its own cast error.
  OwnedRef module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_Check(module.get()) &&
         PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0;
}

}  // namespace

// Conv<bool> has already taken True and False, so only numpy booleans pass here; 0, 1 and None are
// refused instead of being judged by truthiness.
bool bool_from_python(PyObject* o, bool& out) {
  PyTypeObject* type = Py_TYPE(o);
  if (o == Py_None || !is_numpy_bool(type)) {
    set_cast_error(o, "bool");
    return false;
  }
  if (type->tp_as_number == nullptr || type->tp_as_number->nb_bool == nullptr) {
    OwnedRef qualname(PyType_GetQualName(type));
    if (!qualname) return false;
    PyErr_Format(PyExc_TypeError, "object of type '%U' does not define a '__bool__' conversion",
                 qualname.get());
    return false;
  }
  const int r = type->tp_as_number->nb_bool(o);
  if (r < 0) return false;
  out = r != 0;
  return true;
}

bool str_from_python(PyObject* o, std::string_view& out) {
  if (!PyUnicode_Check(o)) {
    set_cast_error(o, "str");
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  // A str with a lone surrogate has no UTF-8 form and fails here with the encoding error set.
  if (s == nullptr) return false;
  out = std::string_view(s, static_cast<std::size_t>(n));
  return true;
}

PyObject* str_to_python(std::string_view s) {
  // Malformed bytes become U+FFFD, so a bad byte in a result does not fail the call.
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

std::string str_literal(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string Conv<char32_t>::literal(char32_t c) {
  OwnedRef s(PyUnicode_FromOrdinal(static_cast<int>(c)));
  std::string_view v;
  // The view points into s, which must live until the text is copied. A code point with no UTF-8
  // form gives the dots, with the error cleared.
  if (!s || !str_from_python(s.get(), v)) {
    PyErr_Clear();
    return "...";
  }
  return str_literal(v);
}

bool char_from_python(PyObject* o, char32_t& out) {
  if (!PyUnicode_Check(o)) {
    set_cast_error(o, "str");
    return false;
  }
  // The length counts code points: a letter followed by a separate combining accent is two and is
  // refused.
  if (PyUnicode_GET_LENGTH(o) != 1) {
    PyErr_SetString(PyExc_ValueError, "expected a string of length 1");
    return false;
  }
  out = static_cast<char32_t>(PyUnicode_READ_CHAR(o, 0));
  return true;
}

}  // namespace welv::bind
