#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/json/json_error.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"
#include "runtime/evaluate/asset_eval_result.h"

namespace vesk::runtime::storage {

// One cached condition result of serve's condition cache.
struct ConditionCacheEntry {
  evaluate::ConditionResult result;  // the condition's last result
  // When it was cached, as UTC timestamp text (platform::time::format_utc_timestamp).
  std::string cached_at;

  friend bool operator==(const ConditionCacheEntry&, const ConditionCacheEntry&) = default;
};

// The JSON object {"result": {condition result}, "cached_at": text}, pretty (two-space
// indentation, the form of cache files) without a final newline. Fails only on text that is not
// UTF-8.
std::expected<std::string, platform::json::Error> write_pretty(const ConditionCacheEntry& entry);

// Reads an entry: "result" and "cached_at" required, unknown keys skipped.
platform::yaml::Read<ConditionCacheEntry> read_condition_cache_entry(
    const platform::yaml::Value& value);
std::expected<ConditionCacheEntry, platform::json::Error> parse_condition_cache_entry(
    std::string_view text);

}  // namespace vesk::runtime::storage
