// Declaring Python-facing functions.
//
// Each method, function, constructor or property is declared once, as a
// constexpr description: its name, its parameters (name, C++ type, default),
// the access it takes to its object, its description and its body. From that
// one declaration follow the argument binding with its TypeErrors, the
// conversions with their "while processing" notes, the result conversion and
// the documentation string whose first line is the text signature that
// `inspect.signature` reads. A body never parses arguments:
//
//   constexpr auto add_node = method<PyModel>(
//       "add_node", Access::Exclusive, "Add a node and return its id.",
//       [](PyModel& m, double x, double y, double z) -> Id { ... },
//       arg<double>("x"), arg<double>("y"), arg<double>("z"));
//
//   static PyMethodDef methods[] = {method_def<add_node>(), ..., {}};
//
// Parameters: `arg<T>("name")` is required, `arg<T>("name", value)` has a
// default (a given None is converted as T like any other value),
// `arg<T>("name", make)` a default made by a function for each call (a list,
// shown as `...`), and `opt<T>("name")` has the default None and arrives as
// std::optional<T>.
// `.shown_as("...")` writes another default text in the signature line.
// Methods of several classes that take the same arguments share one
// `param_list(arg..., ...)` in place of the parameters.
//
// A method body takes `PyX&` (or `Box<PyX>&` when it needs the object itself)
// followed by the converted arguments; a constructor body returns the new
// `PyX` value; a result becomes a Python value through `Conv`. Bodies report
// failures by throwing (`raise_value_error`, `unwrap`, see errors.hpp).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "py/access.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/object.hpp"
#include "py/result_size.hpp"

namespace welv::bind {

// ---------------------------------------------------------------- parameters

enum class Access : std::uint8_t { None, Shared, Exclusive };
enum class Kind : std::uint8_t { Method, StaticMethod, Function, Constructor, Getter };
enum class Presence : std::uint8_t { Required, Default, None };

// Types whose defaults are written as values; others can only default to None.
struct NoDefault {};
template <class T>
struct DefaultStorage {
  using type = NoDefault;
};
template <class T>
  requires std::is_arithmetic_v<T>
struct DefaultStorage<T> {
  using type = T;
};
template <>
struct DefaultStorage<std::string> {
  using type = std::string_view;
};
template <>
struct DefaultStorage<std::string_view> {
  using type = std::string_view;
};

template <class T>
struct Param {
  using value_type = T;
  using default_type = typename DefaultStorage<T>::type;

  const char* name;
  Presence presence = Presence::Required;
  default_type def{};
  const char* shown = nullptr;
  T (*make)() = nullptr;  // a default without a literal value, made afresh for each call

  // The default written in the signature line instead of the value's own
  // literal ("..." for a default without a short literal).
  [[nodiscard]] constexpr Param shown_as(const char* text) const {
    Param p = *this;
    p.shown = text;
    return p;
  }
};

template <class T>
constexpr Param<T> arg(const char* name) {
  return Param<T>{name};
}

template <class T>
  requires(!std::is_same_v<typename DefaultStorage<T>::type, NoDefault>)
constexpr Param<T> arg(const char* name, typename DefaultStorage<T>::type def) {
  return Param<T>{name, Presence::Default, def};
}

// A default made by `make` for each call that omits the argument (a fresh list), written `...`
// in the signature line.
template <class T>
  requires std::is_same_v<typename DefaultStorage<T>::type, NoDefault>
constexpr Param<T> arg(const char* name, T (*make)()) {
  return Param<T>{name, Presence::Default, {}, "...", make};
}

template <class T>
constexpr Param<std::optional<T>> opt(const char* name) {
  return Param<std::optional<T>>{name, Presence::None};
}

// ---------------------------------------------------------------- declarations

template <class Self, class Fn, class... P>
struct Decl {
  using self_type = Self;
  using values_type = std::tuple<typename P::value_type...>;
  static constexpr std::size_t count = sizeof...(P);

  // Whether the body takes these leading arguments before the converted ones.
  template <class... Lead>
  static constexpr bool takes =
      std::is_invocable_v<const Fn&, Lead..., typename P::value_type&&...>;

  Kind kind;
  const char* name;
  const char* doc;
  Access access;
  Fn fn;
  std::tuple<P...> params;

  [[nodiscard]] constexpr std::size_t required() const {
    return std::apply(
        [](const auto&... p) {
          std::size_t n = 0;
          ((n += p.presence == Presence::Required ? 1 : 0), ...);
          return n;
        },
        params);
  }
  // Required parameters always lead.
  [[nodiscard]] constexpr bool required_lead() const {
    return std::apply(
        [](const auto&... p) {
          bool seen_optional = false;
          bool ok = true;
          ((p.presence == Presence::Required ? (ok = ok && !seen_optional)
                                             : (seen_optional = true)),
           ...);
          return ok;
        },
        params);
  }
};

// A method of class Self; the body gets `Self&` or `Box<Self>&` first.
template <class Self, class Fn, class... P>
constexpr Decl<Self, Fn, P...> method(const char* name, Access access, const char* doc, Fn fn,
                                      P... params) {
  return {Kind::Method, name, doc, access, fn, std::tuple<P...>{params...}};
}

// A parameter list declared once for the methods of several classes that take
// the same arguments (the load methods of LoadCase and PhaseLoads).
template <class... P>
struct ParamList {
  std::tuple<P...> items;
};

template <class... P>
constexpr ParamList<P...> param_list(P... params) {
  return {std::tuple<P...>{params...}};
}

template <class Self, class Fn, class... P>
constexpr Decl<Self, Fn, P...> method(const char* name, Access access, const char* doc, Fn fn,
                                      ParamList<P...> list) {
  return {Kind::Method, name, doc, access, fn, list.items};
}

// A static method of class Self (callable on the class).
template <class Self, class Fn, class... P>
constexpr Decl<Self, Fn, P...> static_method(const char* name, const char* doc, Fn fn,
                                             P... params) {
  return {Kind::StaticMethod, name, doc, Access::None, fn, std::tuple<P...>{params...}};
}

// A module function.
template <class Fn, class... P>
constexpr Decl<void, Fn, P...> function(const char* name, const char* doc, Fn fn, P... params) {
  return {Kind::Function, name, doc, Access::None, fn, std::tuple<P...>{params...}};
}

// The constructor of class Self: the body returns the new Self value. `doc` is
// the class description; the class documentation string starts with the
// constructor's signature.
template <class Self, class Fn, class... P>
constexpr Decl<Self, Fn, P...> constructor(const char* doc, Fn fn, P... params) {
  return {Kind::Constructor, "__new__", doc, Access::None, fn, std::tuple<P...>{params...}};
}

// A read-only property of class Self.
template <class Self, class Fn>
constexpr Decl<Self, Fn> property(const char* name, Access access, const char* doc, Fn fn) {
  return {Kind::Getter, name, doc, access, fn, std::tuple<>{}};
}

// A class that keeps something made from its value (the Model keeps its validated form) declares
// `ClassTraits<T>::edited(T&)`: every exclusive access, the only way to change a value, calls it
// once the access is taken.
template <class T>
void note_edit(T& value) noexcept {
  if constexpr (requires { ClassTraits<T>::edited(value); }) ClassTraits<T>::edited(value);
}

// Access taken by a body itself (on another object, or after its conversions).
template <class T>
ExclusiveAccess borrow_exclusive(Box<T>& b) {
  ExclusiveAccess a;
  if (!a.take(b.access)) throw Raise{PyExc_RuntimeError, "Already borrowed"};
  note_edit(b.value);
  return a;
}
template <class T>
SharedAccess borrow_shared(Box<T>& b) {
  SharedAccess a;
  if (!a.take(b.access)) throw Raise{PyExc_RuntimeError, "Already mutably borrowed"};
  return a;
}

// ---------------------------------------------------------------- binding

// A parameter description as the binder reads it.
struct Signature {
  const char* cls;  // nullptr for module functions
  const char* name;
  const char* const* params;
  std::size_t count;
  std::size_t required;
};

// Binds positional and keyword arguments to `out[0..count)` (borrowed
// references, nullptr where omitted); false with the TypeError set.
bool bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// The signature line's text for a parameter list and the documentation string.
std::string make_doc(std::string_view head, bool with_self, const std::string* params,
                     std::size_t count, std::string_view description);

namespace detail {

template <class Self>
constexpr const char* class_name() {
  if constexpr (std::is_void_v<Self>) {
    return nullptr;
  } else {
    return ClassTraits<Self>::name;
  }
}

template <const auto& D>
struct Info {
  using DeclT = std::remove_cvref_t<decltype(D)>;
  using Self = typename DeclT::self_type;
  using Values = typename DeclT::values_type;
  static constexpr std::size_t N = DeclT::count;
  static constexpr std::array<const char*, N> names =
      std::apply([](const auto&... p) { return std::array<const char*, N>{p.name...}; },
                 D.params);
  static constexpr Signature sig{class_name<Self>(), D.name, names.data(), N, D.required()};
  static_assert(D.required_lead(), "required parameters must come first");
};

// The bound arguments; owned references when they came from a keyword
// dictionary, which Python code run by a conversion could change.
template <std::size_t N>
struct Bound {
  std::array<PyObject*, N> slot{};
  bool owned = false;
  Bound() = default;
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;
  ~Bound() {
    if (owned && !interpreter_lost()) {
      for (PyObject* o : slot) Py_XDECREF(o);
    }
  }
};

template <const auto& D>
bool bind(PyObject* args, PyObject* kwargs, Bound<Info<D>::N>& b) {
  constexpr std::size_t n_params = Info<D>::N;
  const Py_ssize_t n = args == nullptr ? 0 : PyTuple_GET_SIZE(args);
  const bool no_keywords = kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0;
  if (no_keywords && n >= static_cast<Py_ssize_t>(Info<D>::sig.required) &&
      n <= static_cast<Py_ssize_t>(n_params)) {
    for (Py_ssize_t i = 0; i < n; ++i) b.slot[i] = PyTuple_GET_ITEM(args, i);
    return true;
  }
  if (!bind_arguments(Info<D>::sig, args, kwargs, b.slot.data())) return false;
  if (!no_keywords) {
    for (PyObject* o : b.slot) Py_XINCREF(o);
    b.owned = true;
  }
  return true;
}

// MemoryError "out of memory in {call} reading '{name}' ({n} items)" for an argument `o` whose
// values could not be held (without the count when `o` tells no length).
void set_argument_memory_error(const char* call, const char* name, PyObject* o);

template <const auto& D, std::size_t I, class T>
bool convert_one(PyObject* o, T& out) {
  constexpr const auto& p = std::get<I>(D.params);
  if (o == nullptr) {
    if constexpr (!std::is_same_v<typename Param<T>::default_type, NoDefault>) {
      if (p.presence == Presence::Default) out = T(p.def);
    } else {
      if (p.make != nullptr) out = p.make();
    }
    return true;  // an omitted optional stays None
  }
  try {
    if (Conv<T>::from(o, out)) return true;
  } catch (const std::bad_alloc&) {
    set_argument_memory_error(D.name, p.name, o);
  }
  note_parameter(p.name);
  return false;
}

template <const auto& D, std::size_t... I>
bool convert_all(const std::array<PyObject*, Info<D>::N>& slots, typename Info<D>::Values& v,
                 std::index_sequence<I...>) {
  return (convert_one<D, I>(slots[I], std::get<I>(v)) && ...);
}

template <class R>
PyObject* to_python(R&& r) {
  return Conv<std::remove_cvref_t<R>>::to(std::forward<R>(r));
}

// Gives a conversion that ran out of memory the text "out of memory converting the result of
// {call} into Python objects: {n} lists and tuples holding {m} values, about {size}" ("one list or
// tuple" for one; without the counts when a part of the result is an object of its own).
void name_result_memory_error(const char* call, const PythonFootprint& footprint);

template <const auto& D, class... Lead>
PyObject* call(typename Info<D>::Values& v, Lead&... lead) {
  return std::apply(
      [&](auto&... a) -> PyObject* {
        using R = decltype(D.fn(lead..., std::move(a)...));
        if constexpr (std::is_void_v<R>) {
          D.fn(lead..., std::move(a)...);
          Py_RETURN_NONE;
        } else if constexpr (std::is_object_v<R>) {
          // Lists and tuples are made from the result as it stands: after a failure it is still
          // there to be measured.
          R r = D.fn(lead..., std::move(a)...);
          PyObject* out = to_python(std::move(r));
          if (out == nullptr && PyErr_ExceptionMatches(PyExc_MemoryError)) {
            PythonFootprint footprint;
            add_footprint(r, footprint);
            name_result_memory_error(D.name, footprint);
          }
          return out;
        } else {
          return to_python(D.fn(lead..., std::move(a)...));
        }
      },
      v);
}

template <const auto& D>
PyObject* run(PyObject* self, PyObject* args, PyObject* kwargs) {
  using I = Info<D>;
  using Self = typename I::Self;
  Bound<I::N> bound;
  if constexpr (I::N > 0) {
    if (!bind<D>(args, kwargs, bound)) return nullptr;
  }
  if constexpr (D.kind == Kind::Method || D.kind == Kind::Getter) {
    auto* box = box_of<Self>(self);
    [[maybe_unused]] ExclusiveAccess exclusive;
    [[maybe_unused]] SharedAccess shared;
    if constexpr (D.access == Access::Exclusive) {
      if (!exclusive.take(box->access)) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return nullptr;
      }
      note_edit(box->value);
    } else if constexpr (D.access == Access::Shared) {
      if (!shared.take(box->access)) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return nullptr;
      }
    }
    typename I::Values values;
    if (!convert_all<D>(bound.slot, values, std::make_index_sequence<I::N>{})) return nullptr;
    if constexpr (I::DeclT::template takes<Box<Self>&>) {
      return call<D>(values, *box);
    } else {
      return call<D>(values, box->value);
    }
  } else {
    typename I::Values values;
    if (!convert_all<D>(bound.slot, values, std::make_index_sequence<I::N>{})) return nullptr;
    return call<D>(values);
  }
}

template <const auto& D>
PyObject* varargs_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] { return run<D>(self, args, kwargs); }, D.name);
}

template <const auto& D>
PyObject* noargs_entry(PyObject* self, PyObject*) {
  return guarded([&] { return run<D>(self, nullptr, nullptr); }, D.name);
}

template <const auto& D>
PyObject* getter_entry(PyObject* self, void*) {
  return guarded([&] { return run<D>(self, nullptr, nullptr); }, D.name);
}

template <const auto& D>
PyObject* new_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  using I = Info<D>;
  using Self = typename I::Self;
  return guarded([&]() -> PyObject* {
    Bound<I::N> bound;
    if (!bind<D>(args, kwargs, bound)) return nullptr;
    typename I::Values values;
    if (!convert_all<D>(bound.slot, values, std::make_index_sequence<I::N>{})) return nullptr;
    Self value = std::apply([](auto&... a) -> Self { return D.fn(std::move(a)...); }, values);
    return wrap_as<Self>(type, std::move(value));
  }, D.name);
}

template <const auto& D>
PyObject* unary_entry(PyObject* self) {
  return guarded([&] { return run<D>(self, nullptr, nullptr); }, D.name);
}

template <const auto& D>
Py_ssize_t length_entry(PyObject* self) {
  PyObject* r = guarded([&] { return run<D>(self, nullptr, nullptr); }, D.name);
  if (r == nullptr) return -1;
  const Py_ssize_t n = PyLong_AsSsize_t(r);
  Py_DECREF(r);
  return n;
}

template <class T>
std::string param_text(const Param<T>& p) {
  std::string s = p.name;
  if (p.presence == Presence::Required) return s;
  s += '=';
  if (p.shown != nullptr) {
    s += p.shown;
  } else if (p.presence == Presence::None) {
    s += "None";
  } else if constexpr (!std::is_same_v<typename Param<T>::default_type, NoDefault>) {
    s += Conv<T>::literal(p.def);
  }
  return s;
}

template <const auto& D>
std::string build_doc() {
  using I = Info<D>;
  if constexpr (D.kind == Kind::Getter) {
    return D.doc;
  } else {
    std::array<std::string, I::N> params =
        std::apply([](const auto&... p) { return std::array<std::string, I::N>{param_text(p)...}; },
                   D.params);
    std::string_view head = D.name;
    if constexpr (D.kind == Kind::Constructor) head = ClassTraits<typename I::Self>::name;
    return make_doc(head, D.kind == Kind::Method, params.data(), I::N, D.doc);
  }
}

}  // namespace detail

// The documentation string, built once per process.
template <const auto& D>
const char* doc_of() {
  static const std::string text = detail::build_doc<D>();
  return text.c_str();
}

// A method-table entry for a method, static method or module function.
template <const auto& D>
PyMethodDef method_def() {
  static_assert(D.kind == Kind::Method || D.kind == Kind::StaticMethod ||
                D.kind == Kind::Function);
  constexpr std::size_t n = detail::Info<D>::N;
  int flags = n == 0 ? METH_NOARGS : METH_VARARGS | METH_KEYWORDS;
  if (D.kind == Kind::StaticMethod) flags |= METH_STATIC;
  PyCFunction f = nullptr;
  if constexpr (n == 0) {
    f = &detail::noargs_entry<D>;
  } else {
    f = reinterpret_cast<PyCFunction>(
        reinterpret_cast<void (*)()>(&detail::varargs_entry<D>));
  }
  return PyMethodDef{D.name, f, flags, doc_of<D>()};
}

template <const auto& D>
PyGetSetDef getter_def() {
  static_assert(D.kind == Kind::Getter);
  return PyGetSetDef{D.name, &detail::getter_entry<D>, nullptr, doc_of<D>(), nullptr};
}

// The tp_new slot of a class with a constructor.
template <const auto& D>
newfunc new_slot() {
  static_assert(D.kind == Kind::Constructor);
  return &detail::new_entry<D>;
}

// Special methods, from methods declared without parameters and left out of
// the method table: str(obj) and len(obj).
template <const auto& D>
PyType_Slot str_slot() {
  static_assert(D.kind == Kind::Method && detail::Info<D>::N == 0);
  return {Py_tp_str, reinterpret_cast<void*>(&detail::unary_entry<D>)};
}
template <const auto& D>
PyType_Slot length_slot() {
  static_assert(D.kind == Kind::Method && detail::Info<D>::N == 0);
  return {Py_sq_length, reinterpret_cast<void*>(&detail::length_entry<D>)};
}

// A built-in function bound to `module` (its __module__ is the module's name).
template <const auto& D>
PyObject* make_function(PyObject* module) {
  static_assert(D.kind == Kind::Function);
  static PyMethodDef def = method_def<D>();
  PyObject* name = PyModule_GetNameObject(module);
  if (name == nullptr) return nullptr;
  PyObject* f = PyCFunction_NewEx(&def, module, name);
  Py_DECREF(name);
  return f;
}

}  // namespace welv::bind
