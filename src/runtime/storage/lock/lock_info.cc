/*
 * Turns lock records into JSON text and back, and works out when a recorded lock has run out. Both
 * writers share one ordered object, so the pretty and compact forms differ in layout alone.
 * Reading goes the other way through read_lock_info, which parse_lock_info hands to the JSON
 * reader and on which holder_of builds.
 */
#include "runtime/storage/lock/lock_info.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

namespace vesk::runtime::storage::lock {
namespace {

namespace json = platform::json;
namespace yaml = platform::yaml;

// ordered_json keeps insertion order where plain nlohmann::json sorts its keys, so the order of
// these assignments is the order in the stored text.
nlohmann::ordered_json to_ordered_json(const LockInfo& info) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["execution_id"] = info.execution_id;
  object["acquired_at_epoch_secs"] = info.acquired_at_epoch_secs;
  object["ttl_secs"] = info.ttl_secs;
  return object;
}

}  // namespace

LockInfo LockInfo::taken_now(std::string execution_id, LockTtl ttl,
                             const platform::time::Clock& clock) {
  return LockInfo{std::move(execution_id), platform::time::epoch_seconds(clock.now()), ttl.count()};
}

std::uint64_t LockInfo::live_until_epoch_secs() const {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Comparing against the room left avoids a sum that wraps: taken at 100 with the largest
  // ttl_secs, the plain sum would be 99 and the lock would look long expired.
  return ttl_secs > max - acquired_at_epoch_secs ? max : acquired_at_epoch_secs + ttl_secs;
}

bool LockInfo::is_expired(const platform::time::Clock& clock) const {
  const auto now = clock.now();
  // The sign is tested on the raw time, before the reading becomes an unsigned count of seconds.
  if (now.time_since_epoch().count() < 0) return false;
  return platform::time::epoch_seconds(now) > live_until_epoch_secs();
}

std::expected<std::string, json::Error> write_pretty(const LockInfo& info) {
  return json::write_pretty(to_ordered_json(info));
}

std::expected<std::string, json::Error> write_compact(const LockInfo& info) {
  return json::write_compact(to_ordered_json(info));
}

yaml::Read<LockInfo> read_lock_info(const yaml::Value& value) {
  LockInfo info;
  auto status = yaml::read_record(
      value, "struct LockInfo",
      {
          yaml::required("execution_id", info.execution_id, yaml::read_string),
          yaml::required("acquired_at_epoch_secs", info.acquired_at_epoch_secs, yaml::read_u64),
          yaml::required("ttl_secs", info.ttl_secs, yaml::read_u64),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return info;
}

std::expected<LockInfo, json::Error> parse_lock_info(std::string_view text) {
  return json::read_text(text, read_lock_info);
}

std::optional<std::string> holder_of(std::string_view text) {
  auto info = parse_lock_info(text);
  if (!info) return std::nullopt;
  // The reason for a parse failure is dropped above; here the id is moved out of the local record.
  return std::move(info->execution_id);
}

}  // namespace vesk::runtime::storage::lock
