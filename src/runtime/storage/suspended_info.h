#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json_error.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"

namespace vesk::runtime::storage {

// One suspension of an asset; the same record in a local file and in a bucket object.
struct SuspendedInfo {
  std::string asset_name;  // the suspended asset, also the name of its file or object
  // Why: the reason given to halt, "{} consecutive sync failures", or a degradation text.
  std::string reason;
  std::string suspended_at;  // when, as UTC timestamp text (platform::time::format_utc_timestamp)
  // The failed sync that brought the count of consecutive failures to the limit, when that sync
  // produced a result; absent for a halt and for a degradation.
  std::optional<std::string> execution_id;

  friend bool operator==(const SuspendedInfo&, const SuspendedInfo&) = default;
};

// The JSON object {"asset_name", "reason", "suspended_at", "execution_id"} in that order, with
// "execution_id" left out altogether when absent (never written as null): as a value for records
// that hold one, or as text, pretty (two-space indentation, the form of local files) or compact
// (the form of bucket objects), without a final newline. Writing fails only on text that is not
// UTF-8.
nlohmann::ordered_json to_ordered_json(const SuspendedInfo& info);
std::expected<std::string, platform::json::Error> write_pretty(const SuspendedInfo& info);
std::expected<std::string, platform::json::Error> write_compact(const SuspendedInfo& info);

// Reads a record: "asset_name", "reason" and "suspended_at" required; "execution_id" absent or
// null reads as absent; unknown keys skipped.
platform::yaml::Read<SuspendedInfo> read_suspended_info(const platform::yaml::Value& value);
std::expected<SuspendedInfo, platform::json::Error> parse_suspended_info(std::string_view text);

}  // namespace vesk::runtime::storage
