// Binding classes: the Python object that owns an engine value, and the type
// objects made with PyType_FromSpec.
//
// A binding class is a plain C++ struct `PyX` holding its value; it becomes a
// Python class by specialising `ClassTraits<PyX>` (its Python name) and
// defining `type_object<PyX>()` in its source file with `make_class`. Every
// type refuses subclassing, has no __dict__ and no weak references, keeps the
// interpreter's default repr, equality and hashing, and is created once per
// process and shared by every import.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <concepts>
#include <new>
#include <span>
#include <utility>

#include "common/thread_exit.hpp"
#include "py/access.hpp"
#include "py/errors.hpp"

namespace welv::bind {

// Specialise with `static constexpr const char* name = "X";` for each class.
template <class T>
struct ClassTraits;

template <class T>
concept BindingClass = requires {
  { ClassTraits<T>::name } -> std::convertible_to<const char*>;
};

// The Python object: header, access counter, value.
template <class T>
struct Box {
  PyObject_HEAD
  AccessCounter access;
  T value;
};

template <class T>
Box<T>* box_of(PyObject* o) noexcept {
  return reinterpret_cast<Box<T>*>(o);
}

// The class's type object, created on first use; nullptr with an exception
// set when creation fails. Each class's source file defines the specialisation
// (and its header declares it).
template <class T>
PyTypeObject* type_object();

template <class T>
void dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  auto* b = box_of<T>(self);
  b->value.~T();
  b->access.~AccessCounter();
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

// A new object of `type` owning `value`; nullptr with an exception set.
template <class T>
PyObject* wrap_as(PyTypeObject* type, T&& value) {
  PyObject* o = type->tp_alloc(type, 0);
  if (o == nullptr) return nullptr;
  auto* b = box_of<T>(o);
  new (&b->access) AccessCounter();
  try {
    new (&b->value) T(std::move(value));
  } catch (...) {
    // A thread that ends (interpreter_lost) touches nothing more.
    if (welv_common::handling_thread_exit()) throw;
    // The value never existed: free the memory without running dealloc.
    type->tp_free(o);
    Py_DECREF(type);
    throw;
  }
  return o;
}

template <BindingClass T>
PyObject* wrap(T value) {
  PyTypeObject* type = type_object<T>();
  if (type == nullptr) return nullptr;
  return wrap_as<T>(type, std::move(value));
}

// The tp_new of classes without a constructor: TypeError "cannot create
// '{module}.{qualname}' instances".
PyObject* refuse_construction(PyTypeObject* type, PyObject* args, PyObject* kwargs);

struct ClassSpec {
  const char* name;
  const char* doc;
  int basicsize;
  destructor dealloc;
  newfunc tp_new;                     // refuse_construction for classes without one
  PyMethodDef* methods;               // sentinel-terminated, static storage
  PyGetSetDef* getset;                // sentinel-terminated or nullptr
  std::span<const PyType_Slot> extra; // further slots (str, len), without sentinel
};

// Creates the type (PyType_FromSpec); nullptr with an exception set.
PyTypeObject* create_type(const ClassSpec& spec);

template <BindingClass T>
PyTypeObject* make_class(const char* doc, newfunc tp_new, PyMethodDef* methods,
                         PyGetSetDef* getset = nullptr,
                         std::span<const PyType_Slot> extra = {}) {
  return create_type(ClassSpec{ClassTraits<T>::name, doc, static_cast<int>(sizeof(Box<T>)),
                               &dealloc<T>, tp_new != nullptr ? tp_new : &refuse_construction,
                               methods, getset, extra});
}

}  // namespace welv::bind
