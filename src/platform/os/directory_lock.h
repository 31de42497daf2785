#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/os/unique_fd.h"

namespace vesk::platform::os {

// The exclusive lock on one directory, held until this value is dropped: the flock on the open
// directory and, within this process, a mutex of the directory's own.
class DirectoryLock {
 public:
  DirectoryLock(std::unique_lock<std::mutex> in_process, UniqueFd fd)
      : in_process_(std::move(in_process)), fd_(std::move(fd)) {}

 private:
  std::unique_lock<std::mutex> in_process_;
  UniqueFd fd_;  // after the mutex, so that the flock is released first
};

// Takes the exclusive flock on the directory `dir`, waiting for as long as another holds it, and
// returns what holds it: the lock is released when the value is dropped, and the kernel releases
// it when the process dies, so a crashed holder never leaves it behind. Only callers that take the
// same lock are kept out; it guards nothing against other writers. Fails with the OS error when
// `dir` cannot be opened as a directory (ENOENT when it does not exist) or the lock cannot be
// taken; EINVAL for a `dir` holding a NUL, which the C interface would cut short. A signal during
// the wait does not end it.
//
// Threads of one process wait for each other on a mutex of the directory (found by its device and
// inode) before they ask for the flock: the kernel wakes every waiter of a flock at each release,
// and with hundreds of threads waiting (serve's syncs at start-up) those wake-ups would cost more
// than the work done under the lock.
std::expected<DirectoryLock, std::error_code> lock_directory(const std::filesystem::path& dir);

// How many threads of this process wait in lock_directory for `dir` now (0 when it cannot be
// looked at): what a test watches to know that a thread is held up by the lock.
int threads_waiting_for(const std::filesystem::path& dir);

}  // namespace vesk::platform::os
