// The module entry: multi-phase initialisation with one execution step that
// registers the module's names in registry order.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

// Appends `name` to the module's __all__ (created when missing) and binds it.
int register_name(PyObject* module, const char* name, PyObject* value) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr || PyModule_AddObjectRef(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      return -1;
    }
  }
  PyObject* key = PyUnicode_FromString(name);
  int rc = key == nullptr ? -1 : PyList_Append(all, key);
  Py_XDECREF(key);
  Py_DECREF(all);
  if (rc < 0) return -1;
  return PyModule_AddObjectRef(module, name, value);
}

int exec_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'module'",
                 Py_TYPE(module)->tp_name);
    return -1;
  }
  PyObject* all = PyList_New(0);
  if (all == nullptr || PyModule_AddObjectRef(module, "__all__", all) < 0) {
    Py_XDECREF(all);
    return -1;
  }
  Py_DECREF(all);
  (void)register_name;
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "welv",
    "The `welv` Python module.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_welv(void) { return PyModuleDef_Init(&module_def); }
