#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/time/clock.h"
#include "runtime/storage/lock/lock_info.h"
#include "runtime/storage/lock/sync_lock.h"
#include "runtime/storage/storage_error.h"

namespace vesk::runtime::storage::lock {

// Sync locks as files in one directory ("locks" in the state directory): the lock `name` is the
// file name + ".lock" holding a pretty LockInfo.
//
// Every change to a lock file is made while holding an exclusive flock(2) on the directory, so
// threads and processes on this machine make their changes one at a time; the kernel drops the
// flock when its holder dies, so a crash never leaves the directory locked. Within it:
// - a new lock is written whole under a temporary name and linked into place; link(2) fails when
//   anything stands at the name, so no reader ever sees an empty or half-written lock file;
// - a stale lock (expired, or not a lock record) is taken over by renaming the file that was read
//   away to a temporary name and checking that the renamed file is the one read (same inode);
//   only then is it deleted;
// - release removes the file only when it holds the releaser's execution id, by the same
//   rename-and-check.
// No temporary or renamed-away file is left in the directory once acquire or release returns.
// A file system that refuses flock(2) on a directory fails acquire and release with
// StorageError::Io rather than risk two holders; a process stopped inside the flocked section
// (microseconds long) holds up the others until it resumes or dies.
class LocalSyncLock final : public SyncLock {
 public:
  // `clock` decides expiry and stamps new locks; not owned, it must outlive the lock.
  explicit LocalSyncLock(std::filesystem::path dir,
                         const platform::time::Clock& clock = platform::time::system_clock())
      : dir_(std::move(dir)), clock_(&clock) {}

  const std::filesystem::path& dir() const { return dir_; }

  // Creates the directory (with its parents) first, then validates the name. True when this call
  // wrote the lock file. False when a live lock stands there, or when what stands there cannot be
  // read as UTF-8 text (no permission, a directory, other bytes): that counts as held until
  // someone removes it. An unparsable or expired lock file is taken over; a stale file that
  // vanished before it could be moved is StorageError::Io, as is any other file-system failure.
  std::expected<bool, StorageError> acquire(std::string_view name, LockTtl ttl,
                                            std::string_view execution_id) const override;

  // Validates the name; removes the lock file only when it holds a record with `execution_id`.
  // A missing directory or file, a file held under another id, or one that is not a lock record
  // is left as it is and the call succeeds; a file that cannot be read is StorageError::Io. The
  // directory is never created.
  std::expected<void, StorageError> release(std::string_view name,
                                            std::string_view execution_id) const override;

  // The lock file's path: `dir` / "{name}.lock".
  std::string address(std::string_view name) const override;

 private:
  std::filesystem::path file_of(std::string_view name) const;  // the lock file of `name`

  std::filesystem::path dir_;
  const platform::time::Clock* clock_;  // not owned
};

}  // namespace vesk::runtime::storage::lock
