#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace vesk::runtime::storage::local {

// A file's content as its status tells it apart: a file replaced in one step has another inode,
// one changed in place other times (or size).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileIdentity of(const struct stat& status);
  friend bool operator==(const FileIdentity& a, const FileIdentity& b);
};

// The identity of what stands at `path`, links followed or not; nullopt with errno set when its
// status cannot be read.
std::optional<FileIdentity> identity_at(const std::string& path, bool follow_links);

// The wall clock's time now (CLOCK_REALTIME, the clock of files' times).
timespec wall_time_now();

// Whether a file of this identity was last changed more than a second before `now`. A file's
// times have the granularity of the kernel's clock tick, so a change in place made just after a
// read can leave the identity the read saw; one made a second later cannot.
bool settled(const FileIdentity& identity, const timespec& now);

// What files held when they were last read, by path: as long as a file's identity stays the one
// it had then, what was made of its bytes (a parsed record, its text) stands for them, and the
// file need not be opened, read or parsed again. Serve reads the same few cache files of each
// asset at every evaluation, and they rarely change. Only settled files are kept (see settled);
// an entry whose file has changed is never found, and is replaced at the next remember().
//
// Thread-safe: the paths are spread over shards with a mutex each, so that controllers rarely
// wait for each other.
template <class T>
class FileMemo {
 public:
  // `now` tells the time that settled() compares with.
  explicit FileMemo(std::function<timespec()> now = wall_time_now) : now_(std::move(now)) {}

  // The value kept for `path` when the file still has `identity`.
  std::optional<T> find(const std::string& path, const FileIdentity& identity) const {
    const Shard& shard = shard_of(path);
    const std::lock_guard lock(shard.mutex);
    const auto found = shard.entries.find(path);
    if (found == shard.entries.end() || !(found->second.first == identity)) return std::nullopt;
    return found->second.second;
  }

  // Whether the value kept for `path`, when the file still has `identity`, equals `value`:
  // find() without the copy.
  bool holds(const std::string& path, const FileIdentity& identity, const T& value) const {
    const Shard& shard = shard_of(path);
    const std::lock_guard lock(shard.mutex);
    const auto found = shard.entries.find(path);
    return found != shard.entries.end() && found->second.first == identity &&
           found->second.second == value;
  }

  // Keeps `value` for `path` as read from a file of `identity`, when that file is settled.
  void remember(const std::string& path, const FileIdentity& identity, T value) {
    if (!settled(identity, now_())) return;
    Shard& shard = shard_of(path);
    const std::lock_guard lock(shard.mutex);
    shard.entries.insert_or_assign(path, std::pair{identity, std::move(value)});
  }

 private:
  static constexpr std::size_t shards = 32;
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<std::string, std::pair<FileIdentity, T>> entries;
  };

  const Shard& shard_of(const std::string& path) const {
    return shards_[std::hash<std::string>{}(path) % shards];
  }
  Shard& shard_of(const std::string& path) {
    return shards_[std::hash<std::string>{}(path) % shards];
  }

  std::function<timespec()> now_;
  std::array<Shard, shards> shards_;
};

}  // namespace vesk::runtime::storage::local
