#pragma once

// Argument matching and conversion for the fast-call host functions. Every function here returns
// false with the exception set when it fails; nothing outside the interpreter is touched.

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk::interface::py {

// Puts each argument into the slot of its parameter (borrowed; null where none was given):
// positional arguments in order, then keyword arguments by name. Raises TypeError:
//   "f() takes 2 positional arguments but 3 were given" (every parameter required)
//   "f() takes from 1 to 2 positional arguments but 3 were given"
//   "f() got an unexpected keyword argument 'x'"
//   "f() got multiple values for argument 'x'"
//   "f() missing 2 required positional arguments: 'a' and 'b'" (the first `required` slots)
bool match_arguments(const char* function, std::span<const char* const> parameters,
                     std::size_t required, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, std::span<PyObject*> slots);

// Converters. A TypeError they raise carries only the conversion's own message; wrap it with
// wrap_argument_error.
bool convert(PyObject* value, std::string& out);                 // str (or a subclass), as UTF-8
bool convert(PyObject* value, std::optional<std::string>& out);  // str or None
bool convert(PyObject* value, std::vector<std::string>& out);    // a sequence of str, not a str
bool convert(PyObject* value, bool& out);                        // True or False only
bool convert(PyObject* value, std::uint64_t& out);               // an index from 0 to 2^64-1

// When the pending exception is exactly a TypeError, replaces it with TypeError
// "argument '{parameter}': {its message}" caused by it; any other exception stays as it is.
void wrap_argument_error(const char* parameter);

}  // namespace vesk::interface::py
