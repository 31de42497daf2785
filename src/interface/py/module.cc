// Placeholder entry point; the module layer replaces it.
#include <Python.h>

namespace {
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_vesk_core", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};
}

PyMODINIT_FUNC PyInit__vesk_core(void) { return PyModuleDef_Init(&module_def); }
