#include "py/object.hpp"

#include <structmember.h>

#include <string>
#include <vector>

#include "py/convert.hpp"

namespace welv::bind {

namespace {

// An attribute of a type as text, "<unknown>" when it cannot be read.
std::string type_attr_text(PyTypeObject* type, const char* attr) {
  OwnedRef v(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), attr));
  if (v && PyUnicode_Check(v.get())) {
    Py_ssize_t n = 0;
    if (const char* s = PyUnicode_AsUTF8AndSize(v.get(), &n)) {
      return std::string(s, static_cast<std::size_t>(n));
    }
  }
  PyErr_Clear();
  return "<unknown>";
}

// Types are named with their bare class name. Made from a dotless name, a type
// would get no __module__ (and the interpreter warns about that while creating
// it); a placeholder entry keeps the warning away until the real module name
// replaces it.
PyMemberDef module_placeholder[] = {
    {"__module__", T_NONE, 0, READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

constexpr const char* kModuleName = "welv";

const char* name_of(const PyMethodDef& e) { return e.ml_name; }
const char* name_of(const PyGetSetDef& e) { return e.name; }

// The names of a sentinel-terminated table, joined: "a, b, c" (with "()" after each when
// `called`); empty for no table.
template <class Entry>
std::string names_of(const Entry* table, bool called) {
  std::string out;
  for (const Entry* e = table; e != nullptr && name_of(*e) != nullptr; ++e) {
    if (!out.empty()) out += ", ";
    out += name_of(*e);
    if (called) out += "()";
  }
  return out;
}

// A line broken at blanks before 96 columns, each later piece indented by two.
std::string wrapped(const std::string& line) {
  constexpr std::size_t kWidth = 96;
  std::string out;
  std::size_t start = 0;
  std::size_t column = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start + 1);
    if (end == std::string::npos) end = line.size();
    const std::string word = line.substr(start, end - start);
    if (column > 0 && column + word.size() > kWidth) {
      out += "\n ";
      column = 1;
    }
    out += word;
    column += word.size();
    start = end;
  }
  return out;
}

// A result object (made only by the engine, never by a script) says in its help which of its
// results are read as attributes and which are called, listed from the tables the class is made
// of so that the lists stay true as it grows: "Properties (read without a call, `obj.name`):
// area, iy.\nMethods (called, `obj.name(...)`): to_props()."
std::string result_doc(const ClassSpec& c) {
  std::string doc = c.doc != nullptr ? c.doc : "";
  if (c.tp_new != &refuse_construction) return doc;
  const std::string properties = names_of(c.getset, false);
  const std::string methods = names_of(c.methods, true);
  if (properties.empty() && methods.empty()) return doc;
  doc += "\n";
  if (!properties.empty()) {
    doc += wrapped("\nProperties (read without a call, `obj.name`): " + properties + ".");
  }
  if (!methods.empty()) doc += wrapped("\nMethods (called, `obj.name(...)`): " + methods + ".");
  return doc;
}

}  // namespace

PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
  const std::string module = type_attr_text(type, "__module__");
  const std::string qualname = type_attr_text(type, "__qualname__");
  PyErr_Format(PyExc_TypeError, "cannot create '%s.%s' instances", module.c_str(),
               qualname.c_str());
  return nullptr;
}

PyTypeObject* create_type(const ClassSpec& c) {
  std::vector<PyType_Slot> slots;
  const std::string doc = result_doc(c);
  // Copied by the interpreter; a class given no doc and no results to list keeps none.
  char* doc_text = c.doc == nullptr && doc.empty() ? nullptr : const_cast<char*>(doc.c_str());
  slots.push_back({Py_tp_doc, doc_text});
  slots.push_back({Py_tp_new, reinterpret_cast<void*>(c.tp_new)});
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(c.dealloc)});
  slots.push_back({Py_tp_members, module_placeholder});
  if (c.methods != nullptr) slots.push_back({Py_tp_methods, c.methods});
  if (c.getset != nullptr) slots.push_back({Py_tp_getset, c.getset});
  for (const PyType_Slot& s : c.extra) slots.push_back(s);
  slots.push_back({0, nullptr});

  // No Py_TPFLAGS_BASETYPE: the class refuses subclassing. No dict or weakref
  // offset: instances have neither. Immutable: the type is shared by every
  // module object of the process, so no script may change it for the others.
  PyType_Spec spec{c.name, c.basicsize, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                   slots.data()};
  PyObject* type = PyType_FromSpec(&spec);
  if (type == nullptr) return nullptr;
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  PyObject* module = PyUnicode_FromString(kModuleName);
  if (module == nullptr || PyDict_SetItemString(tp->tp_dict, "__module__", module) < 0) {
    Py_XDECREF(module);
    Py_DECREF(type);
    return nullptr;
  }
  Py_DECREF(module);
  PyType_Modified(tp);
  return tp;
}

}  // namespace welv::bind
