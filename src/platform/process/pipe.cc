/*
 * Creates the pipes that carry a child's output and drains their read ends. A failed step returns
 * its errno at once; the UniqueFd members own both ends by then.
 */
#include "platform/process/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::platform::process {
namespace {

// Moves a descriptor numbered below 3 (possible when the host closed a standard stream) above 2.
std::expected<void, int> lift_above_standard(os::UniqueFd& fd) {
  if (fd.get() > 2) return {};
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return std::unexpected(errno);
  fd.reset(lifted);
  return {};
}

}  // namespace

std::expected<Pipe, int> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  Pipe pipe{os::UniqueFd(ends[0]), os::UniqueFd(ends[1])};
  if (auto lifted = lift_above_standard(pipe.read_end); !lifted)
    return std::unexpected(lifted.error());
  if (auto lifted = lift_above_standard(pipe.write_end); !lifted) {
    return std::unexpected(lifted.error());
  }
  // Set on the read end alone: O_NONBLOCK given to pipe2 would apply to both ends.
  const int flags = ::fcntl(pipe.read_end.get(), F_GETFL);
  if (flags < 0 || ::fcntl(pipe.read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(errno);
  }
  return pipe;
}

std::expected<bool, int> read_available(int fd, std::string* sink) {
  char buffer[64 * 1024];
  // 32 reads of at most 64 KiB make the 2 MiB limit; a read interrupted by a signal is retried
  // without counting.
  for (int reads = 0; reads < 32;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      if (sink != nullptr) sink->append(buffer, static_cast<size_t>(count));
      ++reads;
      continue;
    }
    // Zero means that no write end is open any more.
    if (count == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    return std::unexpected(errno);
  }
  return true;
}

}  // namespace vesk::platform::process
