/*
 * Loads the default dbt profiles file into plain summaries and renders such summaries as JSON.
 */
#include "interface/init/dbt_profiles.h"

#include <utility>

#include "runtime/warehouse/dbt_profile/dbt_profiles_file.h"

namespace vesk::interface::init {

std::expected<std::vector<DbtProfileSummary>, runtime::warehouse::dbt_profile::DbtProfileError>
load_dbt_profiles() {
  using runtime::warehouse::dbt_profile::DbtProfilesFile;
  auto file = DbtProfilesFile::load_default();
  if (!file) return std::unexpected(std::move(file.error()));
  std::vector<DbtProfileSummary> profiles;
  for (const auto& info : file->profiles_info()) {
    // Names and targets are copied into strings of their own, so the summaries stay valid after
    // the loaded file is destroyed on return.
    DbtProfileSummary profile{std::string(info.name), std::string(info.default_target), {}};
    for (const auto target : info.targets) profile.targets.emplace_back(target);
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

nlohmann::ordered_json to_json(std::span<const DbtProfileSummary> profiles) {
  // Created explicitly as an array so that no profiles gives [] rather than null. The ordered type
  // keeps members in the order they are inserted here.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const DbtProfileSummary& profile : profiles) {
    array.push_back(nlohmann::ordered_json{{"defaultTarget", profile.default_target},
                                           {"name", profile.name},
                                           {"targets", profile.targets}});
  }
  return nlohmann::ordered_json{{"profiles", std::move(array)}};
}

}  // namespace vesk::interface::init
