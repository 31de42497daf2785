#pragma once

#include <Python.h>

namespace vesk::interface::py {

// Adds the 24 host functions to `module` in registration order: each function object is bound to
// the module (its __self__, and its __module__ is the module's name), its name is appended to the
// module's __all__ (made an empty list when missing) and set as an attribute. The first failure
// stops it and returns false with the exception set; the functions added before it stay.
// (`register` itself is a C++ keyword.)
bool register_functions(PyObject* module);

}  // namespace vesk::interface::py
