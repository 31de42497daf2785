/*
 * Binds the arguments of a Python call to named parameters and converts them to C++ values,
 * following the C API's convention that a false result leaves a Python exception set.
 * match_arguments fills the slots with borrowed pointers, null where an optional argument was not
 * given. A convert overload then turns one object into its C++ type, and wrap_argument_error can
 * put the parameter's name in front of the TypeError it left. All of this touches Python objects,
 * so the calling thread must be attached to the interpreter.
 */
#include "interface/py/arguments.h"

#include <fmt/format.h>

#include <string_view>

#include "interface/py/py_ref.h"
#include "interface/py/raise.h"

namespace vesk::interface::py {
namespace {

// Returns false so that a caller can set the exception and fail in one return statement.
bool type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return false;
}

// "'int' object is not an instance of 'str'", or for None "'None' is not an instance of 'str'".
bool wrong_type(PyObject* value, std::string_view expected) {
  if (value == Py_None)
    return type_error(fmt::format("'None' is not an instance of '{}'", expected));
  return type_error(
      fmt::format("'{}' object is not an instance of '{}'", type_name(value), expected));
}

// One name gives 'a', two give 'a' and 'b', three give 'a', 'b', and 'c': the comma before "and"
// appears from three names on.
std::string quoted_list(std::span<const char* const> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

std::string_view was_were(std::size_t count) { return count == 1 ? "was" : "were"; }

// The text of a str object; null with the interpreter's exception (lone surrogates) otherwise.
const char* utf8(PyObject* text, Py_ssize_t& size) { return PyUnicode_AsUTF8AndSize(text, &size); }

// NumPy's boolean is not a subclass of Python's bool, so PyBool_Check misses it. It is recognised
// by module and type name, which needs no import of NumPy; which of the two names it has depends
// on the NumPy release.
bool is_numpy_bool(PyObject* value) {
  PyTypeObject* type = Py_TYPE(value);
  PyRef module =
      PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) {
    // False means "not a NumPy bool" here, not failure, so the lookup's exception must not stay
    // pending.
    PyErr_Clear();
    return false;
  }
  if (!PyUnicode_Check(module.get()) ||
      PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) {
    return false;
  }
  const std::string name = type_name(value);
  return name == "bool_" || name == "bool";
}

}  // namespace

// Required parameters come first in `parameters`, and `slots` needs at least one entry for each
// parameter. `args` holds `nargs` positional values followed by the keyword values in the order of
// `kwnames`. The slots own no references, so they are good only while the caller keeps the
// arguments alive.
bool match_arguments(const char* function, std::span<const char* const> parameters,
                     std::size_t required, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, std::span<PyObject*> slots) {
  const auto given = static_cast<std::size_t>(nargs);
  if (given > parameters.size()) {
    if (required == parameters.size()) {
      return type_error(fmt::format("{}() takes {} positional arguments but {} {} given", function,
                                    parameters.size(), given, was_were(given)));
    }
    return type_error(fmt::format("{}() takes from {} to {} positional arguments but {} {} given",
                                  function, required, parameters.size(), given, was_were(given)));
  }
  // Clears whatever the slots held before; from here on null means that the parameter has no value
  // yet, which both checks below rely on.
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = i < given ? args[i] : nullptr;

  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* name = PyTuple_GetItem(kwnames, k);
    if (name == nullptr) return false;
    std::size_t index = 0;
    while (index < parameters.size() &&
           PyUnicode_CompareWithASCIIString(name, parameters[index]) != 0) {
      ++index;
    }
    if (index == parameters.size()) {
      Py_ssize_t size = 0;
      const char* text = utf8(name, size);
      if (text == nullptr) return false;
      return type_error(fmt::format("{}() got an unexpected keyword argument '{}'", function,
                                    std::string_view(text, static_cast<std::size_t>(size))));
    }
    // For parameters (a, b), a call f(1, a=2) ends here: the positional 1 already fills slot 0.
    if (slots[index] != nullptr) {
      return type_error(
          fmt::format("{}() got multiple values for argument '{}'", function, parameters[index]));
    }
    // With two positional values, the first keyword's value is args[2].
    slots[index] = args[nargs + k];
  }

  // Collected before failing so that one message names them all. Optional parameters are not
  // looked at and stay null for the caller to handle.
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < required; ++i) {
    if (slots[i] == nullptr) missing.push_back(parameters[i]);
  }
  if (!missing.empty()) {
    return type_error(fmt::format("{}() missing {} required positional {}: {}", function,
                                  missing.size(), missing.size() == 1 ? "argument" : "arguments",
                                  quoted_list(missing)));
  }
  return true;
}

bool convert(PyObject* value, std::string& out) {
  if (!PyUnicode_Check(value)) return wrong_type(value, "str");
  Py_ssize_t size = 0;
  const char* text = utf8(value, size);
  if (text == nullptr) return false;
  // The bytes belong to the str object, hence the copy; passing the size keeps text with embedded
  // null characters whole.
  out.assign(text, static_cast<std::size_t>(size));
  return true;
}

bool convert(PyObject* value, std::optional<std::string>& out) {
  if (value == Py_None) {
    out.reset();
    return true;
  }
  std::string text;
  if (!convert(value, text)) return false;
  out = std::move(text);
  return true;
}

bool convert(PyObject* value, std::vector<std::string>& out) {
  // A str is a sequence of one-letter strs; taking it as a list of names is never what was meant.
  if (PyUnicode_Check(value))
    return type_error("a str is not accepted where a list of str is expected");
  // Sets and generators can be iterated but are not sequences, so they are refused here.
  if (!PySequence_Check(value)) return wrong_type(value, "Sequence");
  PyRef iterator = PyRef::steal(PyObject_GetIter(value));
  if (!iterator) return false;
  std::vector<std::string> items;
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    std::string text;
    if (!convert(item.get(), text)) return false;
    items.push_back(std::move(text));
  }
  // PyIter_Next returns null both at the end and on an error; the pending exception tells them
  // apart. `out` is assigned only after this check, so a failure leaves it as it was.
  if (PyErr_Occurred() != nullptr) return false;
  out = std::move(items);
  return true;
}

bool convert(PyObject* value, bool& out) {
  if (PyBool_Check(value)) {
    out = value == Py_True;
    return true;
  }
  if (is_numpy_bool(value)) {
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return false;
    out = truth == 1;
    return true;
  }
  return wrong_type(value, "bool");
}

bool convert(PyObject* value, std::uint64_t& out) {
  // Takes an int or an object with __index__, so True gives 1, while 1.0 and "1" raise TypeError.
  PyRef index = PyRef::steal(PyNumber_Index(value));
  if (!index) return false;
  const unsigned long long number = PyLong_AsUnsignedLongLong(index.get());
  // The all-ones value is both the error return and the valid number 2^64 - 1, so the pending
  // exception decides. A negative or larger number raises OverflowError.
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) return false;
  out = number;
  return true;
}

void wrap_argument_error(const char* parameter) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Compared by identity: other exceptions, OverflowError and subclasses of TypeError among them,
  // are put back unchanged.
  if (type != PyExc_TypeError) {
    PyErr_Restore(type, value, traceback);
    return;
  }
  // An exception set from a C string may still be a bare str at this point; the traceback, text
  // and cause calls below need a real exception instance.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef cause_type = PyRef::steal(type);
  PyRef cause = PyRef::steal(value);
  PyRef cause_traceback = PyRef::steal(traceback);
  if (cause_traceback) PyException_SetTraceback(cause.get(), cause_traceback.get());

  PyRef message = PyRef::steal(PyObject_Str(cause.get()));
  // The fetch took the original exception away, so a step that fails from here on leaves its own
  // exception pending instead.
  if (!message) return;
  Py_ssize_t size = 0;
  const char* text = utf8(message.get(), size);
  if (text == nullptr) return;
  const std::string wrapped_text = fmt::format(
      "argument '{}': {}", parameter, std::string_view(text, static_cast<std::size_t>(size)));
  PyRef wrapped_message = PyRef::steal(PyUnicode_FromStringAndSize(
      wrapped_text.data(), static_cast<Py_ssize_t>(wrapped_text.size())));
  if (!wrapped_message) return;
  PyRef wrapped =
      PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, wrapped_message.get(), nullptr));
  if (!wrapped) return;
  PyException_SetCause(wrapped.get(), cause.release());  // steals the reference
  PyErr_SetObject(PyExc_TypeError, wrapped.get());
}

}  // namespace vesk::interface::py
