#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "runtime/warehouse/dbt_profile/dbt_profile_error.h"

namespace vesk::interface::init {

// One profile of the user's dbt "profiles.yml".
struct DbtProfileSummary {
  std::string name;
  std::string default_target;        // as written, even when it names no output
  std::vector<std::string> targets;  // in ascending byte order
};

// The profiles of the user's default "profiles.yml", read now, in ascending byte order of their
// names (DbtProfilesFile::load_default, then profiles_info); its DbtProfileError otherwise.
std::expected<std::vector<DbtProfileSummary>, runtime::warehouse::dbt_profile::DbtProfileError>
load_dbt_profiles();

// {"profiles":[{"defaultTarget":..,"name":..,"targets":[..]}]}, members in that order.
nlohmann::ordered_json to_json(std::span<const DbtProfileSummary> profiles);

}  // namespace vesk::interface::init
