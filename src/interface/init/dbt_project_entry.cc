#include "interface/init/dbt_project_entry.h"

#include <fmt/format.h>

#include "platform/json/json_reader.h"

namespace vesk::interface::init {

namespace yaml = platform::yaml;

yaml::Read<DbtProjectEntry> read_dbt_project_entry(const yaml::Value& value) {
  DbtProjectEntry entry;
  auto status = yaml::read_record(value, "struct DbtProjectEntry",
                                  {
                                      yaml::required("projectDir", entry.project_dir,
                                                     yaml::read_string),
                                      yaml::required("profile", entry.profile, yaml::read_string),
                                      yaml::optional("target", entry.target, yaml::read_string),
                                  });
  if (!status) return std::unexpected(std::move(status.error()));
  return entry;
}

std::expected<std::vector<DbtProjectEntry>, platform::json::Error> parse_dbt_project_entries(
    std::string_view text) {
  return platform::json::read_text(
      text, [](const yaml::Value& value) { return yaml::read_list(value, read_dbt_project_entry); });
}

std::string connection_name(const DbtProjectEntry& entry) {
  if (!entry.target) return entry.profile;
  return fmt::format("{}-{}", entry.profile, *entry.target);
}

}  // namespace vesk::interface::init
