#include "platform/process/exit_status.h"

#include <fmt/format.h>
#include <string.h>
#include <sys/wait.h>

namespace vesk::platform::process {

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(wait_status_)) return WEXITSTATUS(wait_status_);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(wait_status_)) return WTERMSIG(wait_status_);
  return std::nullopt;
}

bool ExitStatus::core_dumped() const {
  return WIFSIGNALED(wait_status_) && WCOREDUMP(wait_status_);
}

std::string ExitStatus::to_string() const {
  if (auto exit_code = code()) return fmt::format("exit status: {}", *exit_code);
  if (auto number = signal()) {
    const char* abbreviation = sigabbrev_np(*number);  // "KILL"; null for unnamed signals
    std::string text = abbreviation != nullptr
                           ? fmt::format("signal: {} (SIG{})", *number, abbreviation)
                           : fmt::format("signal: {}", *number);
    if (core_dumped()) text += " (core dumped)";
    return text;
  }
  // Only terminated children are ever reported, so this is a status word nobody should build.
  return fmt::format("wait status: {}", wait_status_);
}

}  // namespace vesk::platform::process
