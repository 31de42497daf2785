/*
 * Repeats write(2) on the unwritten tail until none is left; empty input succeeds without a call.
 */
#include "platform/os/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/os/os_error.h"

namespace vesk::platform::os {

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    // After a write of 3 bytes out of 10, the next turn offers the other 7.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace vesk::platform::os
