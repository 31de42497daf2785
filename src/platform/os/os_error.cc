#include "platform/os/os_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace vesk::platform::os {

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not point into buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, error_number);
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

std::string last_os_error_text() { return os_error_text(errno); }

std::error_code last_os_error() { return {errno, std::generic_category()}; }

}  // namespace vesk::platform::os
