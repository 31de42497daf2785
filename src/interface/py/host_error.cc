/*
 * Wraps a message in the matching HostError alternative; strings are taken by value and moved in,
 * and an error code is rendered to text first.
 */
#include "interface/py/host_error.h"

#include <utility>

#include "platform/os/os_error.h"

namespace vesk::interface::py {

HostError to_py_err(std::string text) {
  return HostError{HostError::RuntimeError{std::move(text)}};
}

HostError to_py_err(const std::error_code& io_error) {
  return HostError{HostError::RuntimeError{platform::os::os_error_text(io_error)}};
}

HostError panic(std::string message) { return HostError{HostError::Panic{std::move(message)}}; }

}  // namespace vesk::interface::py
