#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"

namespace vesk::interface::init {

// One dbt project that the host found, for the starter resource files.
struct DbtProjectEntry {
  std::string project_dir;            // "projectDir": the dbt project's directory
  std::string profile;                // "profile": the dbt profile name
  std::optional<std::string> target;  // "target": absent or null means none

  bool operator==(const DbtProjectEntry&) const = default;
};

// Reads an entry: "projectDir" and "profile" are required texts, "target" an optional text that
// may be null; other members are skipped. A member missing or given twice is "missing field `{}`"
// or "duplicate field `{}`". An entry may also be an array of exactly its three values in that
// order.
platform::yaml::Read<DbtProjectEntry> read_dbt_project_entry(const platform::yaml::Value& value);

// A JSON array of entries; messages end with the position (" at line {} column {}").
std::expected<std::vector<DbtProjectEntry>, platform::json::Error> parse_dbt_project_entries(
    std::string_view text);

// The name of the entry's Connection: its profile, or "{profile}-{target}" when it has a target.
std::string connection_name(const DbtProjectEntry& entry);

}  // namespace vesk::interface::init
