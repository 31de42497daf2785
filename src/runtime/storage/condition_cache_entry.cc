/*
 * Converts a cached condition result to and from its JSON text. Writing builds an ordered object
 * and prints it; parsing hands read_condition_cache_entry to the JSON reader, so text and already
 * parsed values go through the same field checks. The key names in the writer and the reader must
 * stay equal, or written files no longer load.
 */
#include "runtime/storage/condition_cache_entry.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

namespace vesk::runtime::storage {

namespace json = platform::json;
namespace yaml = platform::yaml;

std::expected<std::string, json::Error> write_pretty(const ConditionCacheEntry& entry) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["result"] = evaluate::to_ordered_json(entry.result);
  object["cached_at"] = entry.cached_at;
  return json::write_pretty(object);
}

yaml::Read<ConditionCacheEntry> read_condition_cache_entry(const yaml::Value& value) {
  ConditionCacheEntry entry;
  // Each required() is bound to a field of `entry`, which is returned only when the whole record
  // was read.
  auto status =
      yaml::read_record(value, "struct ConditionCacheEntry",
                        {
                            yaml::required("result", entry.result, evaluate::read_condition_result),
                            yaml::required("cached_at", entry.cached_at, yaml::read_string),
                        });
  if (!status) return std::unexpected(std::move(status.error()));
  return entry;
}

std::expected<ConditionCacheEntry, json::Error> parse_condition_cache_entry(std::string_view text) {
  return json::read_text(text, read_condition_cache_entry);
}

}  // namespace vesk::runtime::storage
