#pragma once

#include <expected>
#include <string>

#include "platform/os/unique_fd.h"

namespace vesk::platform::process {

// Both ends of a pipe for a child's output, close-on-exec, each numbered 3 or above so that placing
// the write end on a child's descriptor 1 or 2 can never overwrite the other pipe's end. The read
// end is non-blocking; the write end, the child's, blocks as usual.
struct Pipe {
  os::UniqueFd read_end;
  os::UniqueFd write_end;
};

// The error is an errno.
std::expected<Pipe, int> make_pipe();

// Reads what a non-blocking descriptor holds, up to about 2 MiB (so that a busy writer cannot keep
// the caller from its other work), and appends it to `sink` (discards it when `sink` is null).
// Returns false at end of file, true while more may come; the error is an errno.
std::expected<bool, int> read_available(int fd, std::string* sink);

}  // namespace vesk::platform::process
