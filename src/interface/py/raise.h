#pragma once

#include <Python.h>

#include <string>

#include "interface/py/host_error.h"

namespace vesk::interface::py {

// Sets `error` as the pending exception and returns null, for a host function to return:
// RuntimeError(message), or the panic exception (also reported on standard error), the message
// with each part that is not UTF-8 shown as U+FFFD. For Pending the exception the interpreter
// holds already is left as it is.
PyObject* raise(const HostError& error, const char* function);

// The panic exception type: derived from BaseException, made on first use and kept for the life
// of the process. It is not an attribute of the module. Null with an exception set when it
// cannot be made.
PyObject* panic_exception_type();

// The qualified name of `object`'s type ("int", "NoneType"), for messages.
std::string type_name(PyObject* object);

}  // namespace vesk::interface::py
