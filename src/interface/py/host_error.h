#pragma once

// How a host function's failure crosses into the interpreter. Plain C++: the message is computed
// when the error is converted; the exception object is made only when it is raised (raise.h).

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace vesk::interface::py {

struct HostError {
  // Raised as the built-in RuntimeError, the message as its single argument.
  struct RuntimeError {
    std::string message;
  };
  // Something the code does not expect to happen; raised as the panic exception (a
  // BaseException, so that a host handler for Exception does not swallow it).
  struct Panic {
    std::string message;
  };
  // The interpreter already holds the exception to raise: one that a handler of a pending signal
  // raised while the call waited (KeyboardInterrupt on Ctrl-C). Made only on the calling thread.
  struct Pending {};
  std::variant<RuntimeError, Panic, Pending> variant;
};

template <typename T>
using HostResult = std::expected<T, HostError>;

// Every error value of the system becomes a RuntimeError with its display text, unchanged.
template <typename E>
requires requires(const E& error) {
  { error.to_string() } -> std::convertible_to<std::string>;
}
HostError to_py_err(const E& error) {
  return HostError{HostError::RuntimeError{error.to_string()}};
}

// A fixed or already rendered text ("proposal missing _yaml field", the format functions).
HostError to_py_err(std::string text);

// An I/O error: "{description} (os error {n})".
HostError to_py_err(const std::error_code& io_error);

HostError panic(std::string message);

}  // namespace vesk::interface::py
