#include "interface/py/raise.h"

#include <fmt/format.h>

#include <string>
#include <variant>

#include "interface/py/py_ref.h"
#include "platform/log/logger.h"

namespace vesk::interface::py {
namespace {

// Made by the first panic of the process and never released. Guarded by the interpreter lock,
// which every caller holds (the module is built for the limited API, which has the lock).
PyObject* panic_type = nullptr;

// Raises `type` with `message` as its single argument. A message may quote bytes that are not
// UTF-8 (a file name, a program's output), which PyErr_SetString would turn into an exception
// without any message; here each ill-formed part becomes U+FFFD, and a NUL stays in the text.
void set_message(PyObject* type, const std::string& message) {
  PyRef text = PyRef::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return;  // the decoder's own exception (out of memory) is the one raised
  PyErr_SetObject(type, text.get());
}

}  // namespace

PyObject* panic_exception_type() {
  if (panic_type == nullptr) {
    panic_type = PyErr_NewExceptionWithDoc("_vesk_core.NativePanic",
                                           "Native code failed in a way it does not expect to.",
                                           PyExc_BaseException, nullptr);
  }
  return panic_type;
}

PyObject* raise(const HostError& error, const char* function) {
  if (const auto* runtime_error = std::get_if<HostError::RuntimeError>(&error.variant)) {
    set_message(PyExc_RuntimeError, runtime_error->message);
    return nullptr;
  }
  if (std::holds_alternative<HostError::Pending>(error.variant)) return nullptr;
  const auto& panic = std::get<HostError::Panic>(error.variant);
  platform::log::write_stderr_line(
      fmt::format("_vesk_core: {}() panicked: {}", function, panic.message));
  PyObject* type = panic_exception_type();
  if (type != nullptr) set_message(type, panic.message);
  return nullptr;
}

std::string type_name(PyObject* object) {
  PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(object)));
  if (!name) {
    PyErr_Clear();
    return "?";
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (text == nullptr) {
    PyErr_Clear();
    return "?";
  }
  return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace vesk::interface::py
