#pragma once

#include <string>
#include <system_error>
#include <variant>

namespace vesk::platform::task {

// Building a runtime failed.
struct TaskError {
  struct ThreadStart {
    std::error_code code;  // from the failed thread creation
  };
  std::variant<ThreadStart> variant;

  // The operating system's text: "Resource temporarily unavailable (os error 11)".
  std::string to_string() const;
  // The same with its structure, for panic messages:
  // "ThreadStart { code: 11, message: \"Resource temporarily unavailable\" }".
  std::string to_debug_string() const;
};

// A task produced no value.
struct JoinError {
  struct Cancelled {};  // aborted, or dropped unstarted when its runtime shut down
  struct Panicked {
    std::string message;  // what the escaping exception said; empty when it was no std::exception
  };
  std::variant<Cancelled, Panicked> variant;

  bool is_cancelled() const { return std::holds_alternative<Cancelled>(variant); }
  // "task was cancelled", "task panicked: {}", "task panicked without a message"
  std::string to_string() const;
};

}  // namespace vesk::platform::task
