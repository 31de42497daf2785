/*
 * Hands a descriptor over by leaving -1 behind in the giver.
 */
#include "platform/os/unique_fd.h"

#include <unistd.h>

namespace vesk::platform::os {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  // Resetting to the descriptor already held keeps it open.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace vesk::platform::os
