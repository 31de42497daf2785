/*
 * Reads dbt project entries from JSON through the YAML value readers, which both share one value
 * type, and derives a connection name from an entry. parse_dbt_project_entries applies
 * read_dbt_project_entry to each list element.
 */
#include "interface/init/dbt_project_entry.h"

#include <fmt/format.h>

#include <cstddef>
#include <string_view>

#include "platform/json/json_reader.h"
#include "platform/yaml/error.h"

namespace vesk::interface::init {

namespace yaml = platform::yaml;

namespace {

constexpr std::string_view record = "struct DbtProjectEntry";
// Must match the number of fields handed to read_record below, as it sets the shortest array
// accepted.
constexpr std::size_t field_count = 3;

}  // namespace

yaml::Read<DbtProjectEntry> read_dbt_project_entry(const yaml::Value& value) {
  // The array form holds every value, the target too (null for none).
  if (value.is_sequence() && value.size() < field_count) {
    // An array of two values fails here even though target is optional, with "struct
    // DbtProjectEntry with 3 elements" as the expected form.
    return std::unexpected(value.error_at_end(yaml::Error::InvalidLength{
        value.size(), fmt::format("{} with {} elements", record, field_count)}));
  }
  DbtProjectEntry entry;
  auto status =
      yaml::read_record(value, record,
                        {
                            yaml::required("projectDir", entry.project_dir, yaml::read_string),
                            yaml::required("profile", entry.profile, yaml::read_string),
                            yaml::optional("target", entry.target, yaml::read_string),
                        });
  if (!status) return std::unexpected(std::move(status.error()));
  return entry;
}

std::expected<std::vector<DbtProjectEntry>, platform::json::Error> parse_dbt_project_entries(
    std::string_view text) {
  return platform::json::read_text(text, [](const yaml::Value& value) {
    return yaml::read_list(value, read_dbt_project_entry);
  });
}

std::string connection_name(const DbtProjectEntry& entry) {
  // Profile "shop" alone gives "shop"; with target "prod" it gives "shop-prod".
  if (!entry.target) return entry.profile;
  return fmt::format("{}-{}", entry.profile, *entry.target);
}

}  // namespace vesk::interface::init
