/*
 * Serializes holders of a directory in two stages: threads of one process queue on a mutex found
 * by device and inode, and the one that gets it then waits for the flock. Both are handed to the
 * returned DirectoryLock, so at most one thread per process stands in the kernel's queue for a
 * directory.
 */
#include "platform/os/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <utility>

#include "platform/os/nul.h"
#include "platform/os/os_error.h"

namespace vesk::platform::os {
namespace {

// The in-process side of one directory's lock.
struct InProcess {
  std::mutex mutex;
  std::atomic<int> waiting{0};
};

// The entry of the directory with this device and inode, made on first use. Entries stay for the
// process's life: a process locks few directories.
InProcess& in_process_of(dev_t device, ino_t inode) {
  static std::mutex registry_mutex;
  static std::map<std::pair<dev_t, ino_t>, std::unique_ptr<InProcess>> registry;
  const std::lock_guard lock(registry_mutex);
  // A first lookup inserts a null pointer, filled below; as no entry is erased, the reference
  // stays valid after the registry mutex is released.
  std::unique_ptr<InProcess>& found = registry[{device, inode}];
  if (!found) found = std::make_unique<InProcess>();
  return *found;
}

}  // namespace

std::expected<DirectoryLock, std::error_code> lock_directory(const std::filesystem::path& dir) {
  if (contains_nul(dir.native())) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and so prolonging the
  // flock.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_os_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_os_error());
  InProcess& entry = in_process_of(info.st_dev, info.st_ino);
  // Counted before either wait and uncounted after both, so a thread blocked in flock counts as
  // waiting and a holder does not.
  entry.waiting.fetch_add(1);
  std::unique_lock in_process(entry.mutex);
  int locked = 0;
  while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  // Read errno before anything else can change it.
  const std::error_code error = locked != 0 ? last_os_error() : std::error_code();
  entry.waiting.fetch_sub(1);
  if (error) return std::unexpected(error);
  return DirectoryLock(std::move(in_process), std::move(fd));
}

int threads_waiting_for(const std::filesystem::path& dir) {
  struct stat info {};
  if (contains_nul(dir.native()) || ::stat(dir.c_str(), &info) != 0) return 0;
  return in_process_of(info.st_dev, info.st_ino).waiting.load();
}

}  // namespace vesk::platform::os
