/*
 * Publishes a table of native functions on a Python module. register_functions walks the records
 * in table order, and add_function turns each into a function object, lists its name, then sets
 * the attribute. A false or empty result means that a Python exception is pending, and the callers
 * pass it up untouched.
 */
#include "interface/py/register.h"

#include <fmt/format.h>

#include "interface/py/function_table.h"
#include "interface/py/py_ref.h"
#include "interface/py/raise.h"

namespace vesk::interface::py {
namespace {

// The module's __all__ list, made when it has none.
PyRef all_list(PyObject* module) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (all) {
    if (PyList_Check(all.get())) return all;
    const std::string message =
        fmt::format("'{}' object is not an instance of 'list'", type_name(all.get()));
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return {};
  }
  // Only a missing attribute leads to a new list; any other exception from the lookup stays
  // pending and ends the registration.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return {};
  PyErr_Clear();
  all = PyRef::steal(PyList_New(0));
  if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return {};
  return all;
}

bool add_function(PyObject* module, PyObject* module_name, PyMethodDef& record) {
  // The function object keeps a pointer to the record, not a copy, so the table must outlive it.
  PyRef function = PyRef::steal(PyCFunction_NewEx(&record, module, module_name));
  if (!function) return false;
  PyRef all = all_list(module);
  if (!all) return false;
  PyRef name = PyRef::steal(PyUnicode_FromString(record.ml_name));
  if (!name || PyList_Append(all.get(), name.get()) < 0) return false;
  // PyModule_AddObjectRef takes a reference of its own, so `function` still drops its one on
  // return.
  return PyModule_AddObjectRef(module, record.ml_name, function.get()) == 0;
}

}  // namespace

bool register_functions(PyObject* module) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  for (PyMethodDef& record : function_records()) {
    if (!add_function(module, module_name.get(), record)) return false;
  }
  return true;
}

}  // namespace vesk::interface::py
