// The extension module's entry point. Importing the module registers the host functions and does
// nothing else: no runtime, log output, thread, file or network access is set up here.
#include <Python.h>
#include <fmt/format.h>

#include "interface/py/raise.h"
#include "interface/py/register.h"

namespace vesk::interface::py {
namespace {

// The execution step of multi-phase initialisation, once per module object.
int exec_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    const std::string message =
        fmt::format("'{}' object is not an instance of 'module'", type_name(module));
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return -1;
  }
  return register_functions(module) ? 0 : -1;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
#ifdef Py_mod_gil
    // Only the shared runtime and the one-time log set-up are shared between calls, and both are
    // safe to reach from several threads at once.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_vesk_core",
    "",       // documentation
    0,        // no per-module state
    nullptr,  // no method table: the execution step adds every function
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace vesk::interface::py

PyMODINIT_FUNC PyInit__vesk_core(void) {
  return PyModuleDef_Init(&vesk::interface::py::module_def);
}
