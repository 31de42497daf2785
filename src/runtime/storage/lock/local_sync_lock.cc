#include "runtime/storage/lock/local_sync_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "platform/os/atomic_file.h"
#include "platform/os/directory_lock.h"
#include "platform/os/os_error.h"
#include "platform/os/unique_fd.h"
#include "platform/text/lossy_utf8.h"
#include "runtime/storage/local/local_files.h"
#include "runtime/storage/validate_filename.h"

namespace vesk::runtime::storage::lock {
namespace {

namespace fs = std::filesystem;
using platform::os::lock_directory;
using platform::os::UniqueFd;

StorageError last_os_error() { return StorageError::os(platform::os::last_os_error()); }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Moves the file at `lock_file` away and deletes it when it is the file open as `read_fd`.
// Returns true when it was deleted. When something else stood at the name (a writer that does not
// take the directory flock replaced the file after it was read), that file is linked back under
// the name and false returned: it is a lock this call knows nothing about, so it counts as held.
// Should the name have been filled again meanwhile, the moved file is deleted, since a newer lock
// then stands in its place; false all the same.
std::expected<bool, StorageError> remove_if_same(const fs::path& dir, const fs::path& lock_file,
                                                 int read_fd) {
  const fs::path moved = dir / platform::os::temporary_file_name();
  if (::rename(lock_file.c_str(), moved.c_str()) != 0) return std::unexpected(last_os_error());
  struct stat read_info {};
  struct stat moved_info {};
  const bool same = ::fstat(read_fd, &read_info) == 0 && ::lstat(moved.c_str(), &moved_info) == 0 &&
                    same_file(read_info, moved_info);
  if (!same && ::link(moved.c_str(), lock_file.c_str()) != 0 && errno != EEXIST) {
    const StorageError error = last_os_error();
    ::unlink(moved.c_str());
    return std::unexpected(error);
  }
  if (::unlink(moved.c_str()) != 0) return std::unexpected(last_os_error());
  return same;
}

}  // namespace

std::expected<bool, StorageError> LocalSyncLock::acquire(std::string_view name, LockTtl ttl,
                                                         std::string_view execution_id) const {
  if (auto created = local::create_dir(dir_); !created) return std::unexpected(created.error());
  if (auto valid = validate_filename(name); !valid) return std::unexpected(valid.error());
  const fs::path lock_file = file_of(name);
  auto guard = lock_directory(dir_);
  if (!guard) return std::unexpected(StorageError::os(guard.error()));

  if (local::status_readable(lock_file)) {
    // Something stands at the name: a live lock, a stale one, or something unreadable.
    UniqueFd fd(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    auto text = local::read_utf8(fd.get());
    if (!text) return false;
    auto info = parse_lock_info(*text);
    if (info && !info->is_expired(*clock_)) return false;
    auto removed = remove_if_same(dir_, lock_file, fd.get());
    if (!removed) return std::unexpected(std::move(removed.error()));
    if (!*removed) return false;
  }

  auto record = write_pretty(LockInfo::taken_now(std::string(execution_id), ttl, *clock_));
  if (!record) return std::unexpected(local::json_error(record.error()));
  // Not flushed to disk: a lock file lost in a crash belongs to a holder that died with it, and
  // one left empty by a crash reads as stale.
  auto file = platform::os::TemporaryFile::create(dir_, *record, false);
  if (!file) return std::unexpected(StorageError::os(file.error()));
  if (::link(file->path().c_str(), lock_file.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(last_os_error());
  }
  return true;  // the temporary name goes with `file`; the lock file keeps the record
}

std::expected<void, StorageError> LocalSyncLock::release(std::string_view name,
                                                         std::string_view execution_id) const {
  if (auto valid = validate_filename(name); !valid) return std::unexpected(valid.error());
  if (auto checked = local::check_path(dir_); !checked) return checked;
  const fs::path lock_file = file_of(name);
  auto guard = lock_directory(dir_);
  if (!guard) {
    if (guard.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(StorageError::os(guard.error()));
  }

  UniqueFd fd(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return {};
    return std::unexpected(last_os_error());
  }
  // A failed read may hide this holder's record; bytes that are not UTF-8 hold no one's.
  auto text = local::read_bytes(fd.get());
  if (!text) return std::unexpected(std::move(text.error()));
  if (!platform::text::is_valid_utf8(*text)) return {};
  if (holder_of(*text) != execution_id) return {};
  auto removed = remove_if_same(dir_, lock_file, fd.get());
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

std::string LocalSyncLock::address(std::string_view name) const { return file_of(name).string(); }

fs::path LocalSyncLock::file_of(std::string_view name) const {
  return dir_ / (std::string(name) + ".lock");
}

}  // namespace vesk::runtime::storage::lock
