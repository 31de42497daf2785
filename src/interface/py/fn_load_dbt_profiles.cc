#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "interface/py/host_functions.h"
#include "platform/json/json_writer.h"
#include "runtime/kind/connection/dbt/dbt_profiles_file.h"

namespace vesk::interface::py {

// The profiles of the user's default "profiles.yml", read at call time:
// {"profiles":[{"defaultTarget":..,"name":..,"targets":[..]}]}, profiles by name and targets in
// ascending byte order, the default target as written even when it names no output.
HostResult<std::string> load_dbt_profiles() {
  using runtime::kind::connection::dbt::DbtProfilesFile;
  auto file = DbtProfilesFile::load_default();
  if (!file) return std::unexpected(to_py_err(file.error()));
  nlohmann::ordered_json profiles = nlohmann::ordered_json::array();
  for (const auto& info : file->profiles_info()) {
    nlohmann::ordered_json targets = nlohmann::ordered_json::array();
    for (const auto target : info.targets) targets.push_back(std::string(target));
    profiles.push_back(nlohmann::ordered_json{{"defaultTarget", std::string(info.default_target)},
                                              {"name", std::string(info.name)},
                                              {"targets", std::move(targets)}});
  }
  auto text =
      platform::json::write_compact(nlohmann::ordered_json{{"profiles", std::move(profiles)}});
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
