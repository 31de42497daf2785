#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"

namespace vesk::runtime::inspect {

// The layout version of a record made here (no sync writes records); a record that is read keeps
// whatever version it has, also when the backfill rewrites it.
inline constexpr std::uint32_t current_schema_version = 2;

// One before/after pair of a sync, such as a table's row count.
struct ComparisonItem {
  std::string type;       // what is compared ("row count", "table row count")
  std::string name;       // the compared object, for row counts the table name
  nlohmann::json before;  // any JSON value, null included
  nlohmann::json after;

  bool operator==(const ComparisonItem&) const = default;
};

// One warehouse job that a sync ran.
struct SyncJob {
  std::string job_id;
  std::optional<std::string> statement_type;      // written as null when absent
  std::map<std::string, nlohmann::json> details;  // further properties, written sorted by key

  bool operator==(const SyncJob&) const = default;
};

// What one sync of one asset changed in the warehouse.
struct SyncInspection {
  std::uint32_t schema_version = current_schema_version;  // never checked
  std::string execution_id;
  std::string asset_name;
  std::string finished_at;  // RFC 3339 text, kept as written
  std::vector<ComparisonItem> comparisons{};
  std::vector<SyncJob> jobs{};  // empty when none are recorded

  bool operator==(const SyncInspection&) const = default;
};

// Readers. Every member is required but "statement_type", which may be missing or null; a member
// given twice is "duplicate field `{}`", unknown members are skipped, and a record may be given as
// an array of its values in member order ("invalid length 2, expected struct SyncJob with 3
// elements" when it is short). "schema_version" is an integer from 0 to 4294967295, "comparisons"
// and "jobs" arrays, "details" an object; "before", "after" and the values of "details" any value.
platform::yaml::Read<ComparisonItem> read_comparison_item(const platform::yaml::Value& value);
platform::yaml::Read<SyncJob> read_sync_job(const platform::yaml::Value& value);
platform::yaml::Read<SyncInspection> read_sync_inspection(const platform::yaml::Value& value);

// One record from JSON text (a record file), and a list of records from a JSON array text. Only
// whitespace may follow; messages end with the position ("missing field `jobs` at line 1 column
// 90").
std::expected<SyncInspection, platform::json::Error> parse_sync_inspection(std::string_view text);
std::expected<std::vector<SyncInspection>, platform::json::Error> parse_inspection_list(
    std::string_view text);

// Objects with the members in declaration order: "schema_version", "execution_id", "asset_name",
// "finished_at", "comparisons", "jobs"; "type", "name", "before", "after"; "job_id",
// "statement_type", "details". Objects inside "before", "after" and "details" are sorted by key.
nlohmann::ordered_json to_ordered_json(const ComparisonItem& item);
nlohmann::ordered_json to_ordered_json(const SyncJob& job);
nlohmann::ordered_json to_ordered_json(const SyncInspection& record);

// A record file's text: two-space indentation, one member or element per line, "[]" and "{}" for
// empty ones, no final newline.
std::expected<std::string, platform::json::Error> write_pretty(const SyncInspection& record);
// A list of records as one compact JSON array ("[]" for none), the answer of the listing.
std::expected<std::string, platform::json::Error> write_inspection_list(
    std::span<const SyncInspection> records);

}  // namespace vesk::runtime::inspect
