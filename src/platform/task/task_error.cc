/*
 * Turns the task layer's errors into text: TaskError from the code of the failed thread start,
 * JoinError from the alternative it holds.
 */
#include "platform/task/task_error.h"

#include <fmt/format.h>

#include <cstring>

#include "platform/os/os_error.h"

namespace vesk::platform::task {

std::string TaskError::to_string() const {
  const auto& start = std::get<ThreadStart>(variant);
  return os::os_error_text(start.code);
}

std::string TaskError::to_debug_string() const {
  const auto& start = std::get<ThreadStart>(variant);
  char buffer[256];
  // Relies on the GNU strerror_r, which returns the text and may leave the buffer unused; the
  // POSIX form returns an int.
  const char* description = strerror_r(start.code.value(), buffer, sizeof buffer);
  return fmt::format("ThreadStart {{ code: {}, message: \"{}\" }}", start.code.value(),
                     description);
}

std::string JoinError::to_string() const {
  if (const auto* panicked = std::get_if<Panicked>(&variant)) {
    if (panicked->message.empty()) return "task panicked without a message";
    return fmt::format("task panicked: {}", panicked->message);
  }
  return "task was cancelled";
}

}  // namespace vesk::platform::task
