/*
 * Takes the identity of a file from its status and decides whether that identity is old enough to
 * rely on. FileMemo compares identities when it looks an entry up and asks settled() before it
 * keeps one.
 */
#include "runtime/storage/local/file_memo.h"

#include <time.h>

#include <cerrno>

#include "platform/os/nul.h"

namespace vesk::runtime::storage::local {
namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

constexpr time_t settle_seconds = 2;

}  // namespace

FileIdentity FileIdentity::of(const struct stat& status) {
  return FileIdentity{
      .device = status.st_dev,
      .inode = status.st_ino,
      .size = status.st_size,
      .modified = status.st_mtim,
      .changed = status.st_ctim,
  };
}

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

std::optional<FileIdentity> identity_at(const std::string& path, bool follow_links) {
  // c_str() would end at the NUL and name another file. No system call has run, so errno is set by
  // hand.
  if (platform::os::contains_nul(path)) {
    errno = EINVAL;
    return std::nullopt;
  }
  struct stat status {};
  const int result = follow_links ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  if (result != 0) return std::nullopt;
  return FileIdentity::of(status);
}

timespec wall_time_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

bool settled(const FileIdentity& identity, const timespec& now) {
  // A time ahead of `now` (the clock was set back) is not settled either.
  return identity.changed.tv_sec <= now.tv_sec - settle_seconds &&
         identity.modified.tv_sec <= now.tv_sec - settle_seconds;
}

}  // namespace vesk::runtime::storage::local
