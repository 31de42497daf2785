#pragma once

#include <Python.h>

#include <span>

namespace vesk::interface::py {

// The records of the 24 host functions in registration order: name, calling convention and
// documentation ("{text signature}\n--\n\n{body}", from which the interpreter derives
// __text_signature__ and __doc__). The records live as long as the process.
std::span<PyMethodDef> function_records();

}  // namespace vesk::interface::py
