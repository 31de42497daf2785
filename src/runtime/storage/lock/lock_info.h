#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json_error.h"
#include "platform/time/clock.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"

namespace vesk::runtime::storage::lock {

// The time-to-live of a lock in whole seconds, over the full range of the record's "ttl_secs".
// A caller holding a finer span truncates it: only whole seconds are recorded.
using LockTtl = std::chrono::duration<std::uint64_t>;

// The content of every lock file and lock object.
struct LockInfo {
  std::string execution_id;  // the id the acquirer passed to acquire
  // Whole seconds since the Unix epoch when the lock was taken; 0 when the clock read before it.
  std::uint64_t acquired_at_epoch_secs = 0;
  std::uint64_t ttl_secs = 0;

  // A new record taken now by `clock`.
  static LockInfo taken_now(std::string execution_id, LockTtl ttl,
                            const platform::time::Clock& clock);

  // The last second during which the lock is live: acquired_at_epoch_secs + ttl_secs, saturated
  // at the largest value rather than wrapped, so an absurd time-to-live keeps the lock live.
  std::uint64_t live_until_epoch_secs() const;

  // True when the clock reads at or after the epoch and its whole seconds are strictly greater
  // than live_until_epoch_secs(): a lock taken at T with a time-to-live of 60 is live at T + 60
  // and expired at T + 61. Nothing is expired while the clock reads before the epoch.
  bool is_expired(const platform::time::Clock& clock = platform::time::system_clock()) const;

  friend bool operator==(const LockInfo&, const LockInfo&) = default;
};

// The JSON object {"execution_id", "acquired_at_epoch_secs", "ttl_secs"} in that order, the
// integers as numbers: pretty (two-space indentation, the form of lock files) or compact (the
// form of lock objects), without a final newline. Fails only on an id that is not UTF-8.
std::expected<std::string, platform::json::Error> write_pretty(const LockInfo& info);
std::expected<std::string, platform::json::Error> write_compact(const LockInfo& info);

// Reads a record: all three keys required, unknown keys skipped, a key given twice refused, with
// the typed reader's messages ("missing field `ttl_secs` at line 4 column 1").
platform::yaml::Read<LockInfo> read_lock_info(const platform::yaml::Value& value);
std::expected<LockInfo, platform::json::Error> parse_lock_info(std::string_view text);

// The holder a lock record names (its execution id); nullopt when `text` is not a lock record.
// A lock is released only by the holder it names.
std::optional<std::string> holder_of(std::string_view text);

}  // namespace vesk::runtime::storage::lock
