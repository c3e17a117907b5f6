// Conversions between Python values and C++ values, one `Conv<T>` per C++
// type.
//
//   Conv<T>::from(obj, out)  -> false with the Python exception set
//   Conv<T>::to(value)       -> new reference, nullptr with the exception set
//   Conv<T>::literal(value)  -> the default as written in a signature line
//
// Arguments: double, integers (64-bit and narrower, signed and unsigned),
// bool, std::string / std::string_view (UTF-8), char32_t (one character),
// std::optional<X>, std::vector<X> (a list of at most kMaxListItems items),
// std::array<X, N> (a sequence of
// exactly N), std::tuple<X...> (a tuple of that arity), std::map<K, X> (a dict, keys
// converted as K) and Shared<C> (an object of binding class C, read under shared
// access for the whole call). Results: the same scalars, optional, vector (a
// list), array / tuple / pair (a tuple), a binding-class value (a new object
// owning it) and PyObject* (passed through).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <climits>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/interrupt.hpp"
#include "py/errors.hpp"
#include "py/object.hpp"

namespace welv::bind {

template <class T>
struct Conv;

// Python's repr of a float ("0.0", "9.81", "1e-07"); "..." for a non-finite value.
std::string float_literal(double v);

// Shared failure texts.
void set_length_error(std::size_t expected, Py_ssize_t got);  // fixed-length sequence
void set_str_as_list_error();

// The most items a list holds: ten times the longest list a model needs (the rows of a time
// history of 10 000 000 steps), yet low enough that a list whose len() is absurd (range(10**9))
// is refused at once rather than converted for a minute until memory runs out.
inline constexpr std::size_t kMaxListItems = 100'000'000;

// Whether a list of `n` items is within kMaxListItems; false with the ValueError set.
bool list_length_allowed(std::size_t n);

// The len() of a list, read before its items: none when the sequence tells none (its items are
// then counted as they come); false with the error set when it is beyond kMaxListItems, or
// beyond any size (len() overflows).
bool bounded_length(PyObject* o, std::optional<std::size_t>& n);

// Whether the call should stop for Ctrl-C; true with an exception set (the call then raises
// the signal handler's own).
bool stop_requested();

// Whether a conversion that has read `items` items should stop for Ctrl-C: asks every few
// thousand items.
inline bool conversion_interrupted(std::size_t items) {
  return items % welv_common::kPollEvery == welv_common::kPollEvery - 1 && stop_requested();
}

// ---------------------------------------------------------------- scalars

template <>
struct Conv<double> {
  static bool from(PyObject* o, double& out) {
    if (PyFloat_CheckExact(o)) {
      out = PyFloat_AS_DOUBLE(o);
      return true;
    }
    out = PyFloat_AsDouble(o);
    return !(out == -1.0 && PyErr_Occurred());
  }
  static PyObject* to(double v) { return PyFloat_FromDouble(v); }
  static std::string literal(double v) { return float_literal(v); }
};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                  !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

bool int_from_python(PyObject* o, long long& out);
bool uint_from_python(PyObject* o, unsigned long long& out);
// OverflowError for a value outside a type narrower than 64 bits.
void set_narrow_overflow(const char* ctype, bool too_small);

template <Integer T>
struct Conv<T> {
  static bool from(PyObject* o, T& out) {
    if constexpr (std::is_signed_v<T>) {
      long long v = 0;
      if (!int_from_python(o, v)) return false;
      if constexpr (sizeof(T) < sizeof(long long)) {
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
          set_narrow_overflow(sizeof(T) == 1 ? "signed char" : sizeof(T) == 2 ? "short" : "int",
                              v < 0);
          return false;
        }
      }
      out = static_cast<T>(v);
    } else {
      unsigned long long v = 0;
      if (!uint_from_python(o, v)) return false;
      if constexpr (sizeof(T) < sizeof(unsigned long long)) {
        if (v > std::numeric_limits<T>::max()) {
          set_narrow_overflow(sizeof(T) == 1   ? "unsigned char"
                              : sizeof(T) == 2 ? "unsigned short"
                                               : "unsigned int",
                              false);
          return false;
        }
      }
      out = static_cast<T>(v);
    }
    return true;
  }
  static PyObject* to(T v) {
    if constexpr (std::is_signed_v<T>) {
      return PyLong_FromLongLong(v);
    } else {
      return PyLong_FromUnsignedLongLong(v);
    }
  }
  static std::string literal(T v) { return std::to_string(v); }
};

bool bool_from_python(PyObject* o, bool& out);

template <>
struct Conv<bool> {
  static bool from(PyObject* o, bool& out) {
    if (o == Py_True || o == Py_False) {
      out = o == Py_True;
      return true;
    }
    return bool_from_python(o, out);
  }
  static PyObject* to(bool v) { return Py_NewRef(v ? Py_True : Py_False); }
  static std::string literal(bool v) { return v ? "True" : "False"; }
};

// A str as UTF-8. The view stays valid while the argument lives, that is for
// the whole call.
bool str_from_python(PyObject* o, std::string_view& out);
PyObject* str_to_python(std::string_view s);
std::string str_literal(std::string_view s);

template <>
struct Conv<std::string_view> {
  static bool from(PyObject* o, std::string_view& out) { return str_from_python(o, out); }
  static PyObject* to(std::string_view s) { return str_to_python(s); }
  static std::string literal(std::string_view s) { return str_literal(s); }
};

template <>
struct Conv<std::string> {
  static bool from(PyObject* o, std::string& out) {
    std::string_view v;
    if (!str_from_python(o, v)) return false;
    out.assign(v);
    return true;
  }
  static PyObject* to(const std::string& s) { return str_to_python(s); }
  static std::string literal(std::string_view s) { return str_literal(s); }
};

// A single character: a str of exactly one code point.
bool char_from_python(PyObject* o, char32_t& out);

template <>
struct Conv<char32_t> {
  static bool from(PyObject* o, char32_t& out) { return char_from_python(o, out); }
  static PyObject* to(char32_t c) {
    return PyUnicode_FromOrdinal(static_cast<int>(c));
  }
  static std::string literal(char32_t c);
};

// ---------------------------------------------------------------- containers

template <class T>
struct Conv<std::optional<T>> {
  static bool from(PyObject* o, std::optional<T>& out) {
    if (o == Py_None) {
      out.reset();
      return true;
    }
    T v{};
    if (!Conv<T>::from(o, v)) return false;
    out = std::move(v);
    return true;
  }
  static PyObject* to(const std::optional<T>& v) {
    if (!v) Py_RETURN_NONE;
    return Conv<T>::to(*v);
  }
};

// Holds a new reference and drops it on every path, but that of a thread the interpreter ends
// while finalising (interpreter_lost), where the reference is left as the interpreter leaves
// its own.
class OwnedRef {
 public:
  explicit OwnedRef(PyObject* o = nullptr) noexcept : o_(o) {}
  OwnedRef(const OwnedRef&) = delete;
  OwnedRef& operator=(const OwnedRef&) = delete;
  OwnedRef(OwnedRef&& o) noexcept : o_(o.release()) {}
  OwnedRef& operator=(OwnedRef&& o) noexcept {
    if (this != &o) {
      drop();
      o_ = o.release();
    }
    return *this;
  }
  ~OwnedRef() { drop(); }
  [[nodiscard]] PyObject* get() const noexcept { return o_; }
  PyObject* release() noexcept { return std::exchange(o_, nullptr); }
  explicit operator bool() const noexcept { return o_ != nullptr; }

 private:
  void drop() noexcept {
    if (o_ != nullptr && !interpreter_lost()) Py_DECREF(o_);
  }
  PyObject* o_;
};

// Whether `o` has the form of a list: a sequence, not a str (else the error is set).
inline bool has_list_form(PyObject* o) {
  if (PyUnicode_Check(o)) {
    set_str_as_list_error();
    return false;
  }
  if (!PySequence_Check(o)) {
    set_cast_error(o, "Sequence");
    return false;
  }
  return true;
}

// Room for the `n` items a list's len() tells; a length that cannot be reserved (a user __len__
// the items do not follow) lets the list grow as they come.
template <class T>
void reserve_for(std::vector<T>& out, std::size_t n) {
  try {
    out.reserve(n);
  } catch (const std::exception&) {
  }
}

// Walks the items of a list (a sequence, not a str): its len(), when it tells one, is judged
// against kMaxListItems and given to `sized` before any item is read; then every item goes to
// `visit` in order, counted against the bound where the len() told none (or too few), with a look
// for Ctrl-C every few thousand items. False with the error set at the first failure; `visit`
// returns false with the error set.
template <class Sized, class Visit>
bool for_each_item(PyObject* o, Sized&& sized, Visit&& visit) {
  if (!has_list_form(o)) return false;
  std::optional<std::size_t> len;
  if (!bounded_length(o, len)) return false;
  if (len) sized(*len);
  OwnedRef it(PyObject_GetIter(o));
  if (!it) return false;
  for (std::size_t i = 0;; ++i) {
    if (conversion_interrupted(i)) return false;
    OwnedRef item(PyIter_Next(it.get()));
    if (!item) return !PyErr_Occurred();
    if (i >= kMaxListItems && !list_length_allowed(i + 1)) return false;
    if (!visit(item.get())) return false;
  }
}

// A list: any sequence except str, iterated to its end (for_each_item).
template <class T>
struct Conv<std::vector<T>> {
  static bool from(PyObject* o, std::vector<T>& out) {
    out.clear();
    return for_each_item(
        o, [&](std::size_t n) { reserve_for(out, n); },
        [&](PyObject* item) {
          T v{};
          if (!Conv<T>::from(item, v)) return false;
          out.push_back(std::move(v));
          return true;
        });
  }
  // A long list (rows of a history: millions of lists of floats, seconds) looks for Ctrl-C
  // every few thousand items.
  static PyObject* to(const std::vector<T>& v) {
    OwnedRef list(PyList_New(static_cast<Py_ssize_t>(v.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (conversion_interrupted(i)) return nullptr;
      PyObject* item = Conv<T>::to(v[i]);
      if (item == nullptr) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
  }
};

// A list whose items are converted by the body instead of with the other
// arguments: its form (a sequence, not a str) is checked in its turn, its items
// only when the body asks for them. A method whose cheap checks (a keyword
// word) can refuse the call runs them first, so that it does not walk a list
// of a billion ids to refuse a misspelt keyword.
template <class T>
struct DeferredList {
  PyObject* object = nullptr;  // borrowed: the call's arguments outlive the body
};

template <class T>
struct Conv<DeferredList<T>> {
  static bool from(PyObject* o, DeferredList<T>& out) {
    if (!has_list_form(o)) return false;
    out.object = o;
    return true;
  }
};

// The length a deferred list reports by len(), read without converting an item; none when it
// reports none (its items then tell). A list left out (no object) is empty.
template <class T>
std::optional<std::size_t> length_of(const DeferredList<T>& list) {
  if (list.object == nullptr) return 0;
  const Py_ssize_t n = PySequence_Size(list.object);
  if (n < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<std::size_t>(n);
}

// Raises the exception set by a failed conversion of `parameter`, with its note.
[[noreturn]] void raise_conversion_error(const char* parameter);

// The items of a deferred list; a failure raises with the note of `parameter`.
template <class T>
std::vector<T> items_of(const DeferredList<T>& list, const char* parameter) {
  std::vector<T> out;
  if (list.object != nullptr && !Conv<std::vector<T>>::from(list.object, out)) {
    raise_conversion_error(parameter);
  }
  return out;
}

// The rows of a deferred list of lists. The len() of each row, when it tells one, is judged by
// `check_row(index, length)` (which raises) before the row's items are read, so that rows of a
// known length (a model's free DOFs) are refused before a long wrong one is converted. A failed
// conversion raises with the note of `parameter`.
template <class T, class CheckRow>
std::vector<std::vector<T>> rows_of(const DeferredList<std::vector<T>>& list,
                                    const char* parameter, CheckRow&& check_row) {
  std::vector<std::vector<T>> out;
  if (list.object == nullptr) return out;
  const bool done = for_each_item(
      list.object, [&](std::size_t n) { reserve_for(out, n); },
      [&](PyObject* item) {
        if (!has_list_form(item)) return false;
        if (const Py_ssize_t len = PySequence_Size(item); len >= 0) {
          check_row(out.size(), static_cast<std::size_t>(len));
        } else {
          PyErr_Clear();  // no length: the row's items tell
        }
        std::vector<T> row;
        if (!Conv<std::vector<T>>::from(item, row)) return false;
        out.push_back(std::move(row));
        return true;
      });
  if (!done) raise_conversion_error(parameter);
  return out;
}

template <class T, std::size_t N>
struct Conv<std::array<T, N>> {
  // A sequence (str included) of exactly N items, read by index.
  static bool from(PyObject* o, std::array<T, N>& out) {
    if (!PySequence_Check(o)) {
      set_cast_error(o, "Sequence");
      return false;
    }
    Py_ssize_t n = PySequence_Size(o);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) != N) {
      set_length_error(N, n);
      return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
      OwnedRef item(PySequence_GetItem(o, static_cast<Py_ssize_t>(i)));
      if (!item || !Conv<T>::from(item.get(), out[i])) return false;
    }
    return true;
  }
  static PyObject* to(const std::array<T, N>& v) {
    OwnedRef tuple(PyTuple_New(static_cast<Py_ssize_t>(N)));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < N; ++i) {
      PyObject* item = Conv<T>::to(v[i]);
      if (item == nullptr) return nullptr;
      PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
  }
};

void set_tuple_arity_error(std::size_t expected, Py_ssize_t got);

template <class... T>
struct Conv<std::tuple<T...>> {
  static constexpr std::size_t N = sizeof...(T);
  // An instance of tuple with exactly N items; lists are refused.
  static bool from(PyObject* o, std::tuple<T...>& out) {
    if (!PyTuple_Check(o)) {
      set_cast_error(o, "tuple");
      return false;
    }
    if (PyTuple_GET_SIZE(o) != static_cast<Py_ssize_t>(N)) {
      set_tuple_arity_error(N, PyTuple_GET_SIZE(o));
      return false;
    }
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (Conv<T>::from(PyTuple_GET_ITEM(o, I), std::get<I>(out)) && ...);
    }(std::index_sequence_for<T...>{});
  }
  static PyObject* to(const std::tuple<T...>& v) {
    OwnedRef tuple(PyTuple_New(static_cast<Py_ssize_t>(N)));
    if (!tuple) return nullptr;
    bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ([&] {
        PyObject* item = Conv<T>::to(std::get<I>(v));
        if (item == nullptr) return false;
        PyTuple_SET_ITEM(tuple.get(), I, item);
        return true;
      }() && ...);
    }(std::index_sequence_for<T...>{});
    return ok ? tuple.release() : nullptr;
  }
};

template <class A, class B>
struct Conv<std::pair<A, B>> {
  static PyObject* to(const std::pair<A, B>& v) {
    return Conv<std::tuple<A, B>>::to(std::tuple<A, B>(v.first, v.second));
  }
};

template <class K, class T>
struct Conv<std::map<K, T>> {
  // An instance of dict; each key as K, each value as T, in dict order.
  static bool from(PyObject* o, std::map<K, T>& out) {
    if (!PyDict_Check(o)) {
      set_cast_error(o, "dict");
      return false;
    }
    out.clear();
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(o, &pos, &key, &value)) {
      // A value's conversion may run Python code that changes the dict: keep
      // the pair alive while it is converted.
      OwnedRef k(Py_NewRef(key));
      OwnedRef v(Py_NewRef(value));
      K name{};
      if (!Conv<K>::from(k.get(), name)) return false;
      T item{};
      if (!Conv<T>::from(v.get(), item)) return false;
      out.insert_or_assign(std::move(name), std::move(item));
    }
    return true;
  }
};

// ---------------------------------------------------------------- objects

// An object of binding class C read under shared access, held until the
// argument is dropped at the end of the call.
template <BindingClass C>
struct Shared {
  Box<C>* box = nullptr;
  SharedAccess access;

  const C& operator*() const { return box->value; }
  const C* operator->() const { return &box->value; }
  [[nodiscard]] PyObject* object() const { return reinterpret_cast<PyObject*>(box); }
};

template <BindingClass C>
struct Conv<Shared<C>> {
  static bool from(PyObject* o, Shared<C>& out) {
    PyTypeObject* type = type_object<C>();
    if (type == nullptr) return false;
    if (!PyObject_TypeCheck(o, type)) {
      set_cast_error(o, ClassTraits<C>::name);
      return false;
    }
    auto* b = box_of<C>(o);
    if (!out.access.take(b->access)) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      return false;
    }
    out.box = b;
    return true;
  }
};

// A binding-class value returned by a call becomes a new object owning it.
template <BindingClass C>
struct Conv<C> {
  static PyObject* to(C&& v) { return wrap<C>(std::move(v)); }
};

template <>
struct Conv<PyObject*> {
  static PyObject* to(PyObject* o) { return o; }
};

}  // namespace welv::bind
