/*
 * Joins Origins to dbt Connections by name in two passes over the same resources, the first
 * indexing the Connections and the second building the configs. Because of the separate passes a
 * Connection may stand after the Origin that names it. The directory listing is taken from the
 * same configs, so both results agree in order and number.
 */
#include "runtime/dbt/generate/origin_configs.h"

#include <unordered_map>
#include <variant>

namespace vesk::runtime::dbt::generate {

std::vector<DbtOriginConfig> collect_dbt_origin_configs(std::span<const kind::VeskKind> resources) {
  std::unordered_map<std::string, const kind::connection::ConnectionSpec::Dbt*> dbt_connections;
  for (const kind::VeskKind& resource : resources) {
    const auto* connection = std::get_if<kind::VeskKind::Connection>(&resource.variant);
    if (connection == nullptr) continue;
    // Connections of other types stay out of the map, so one that shares its name with a dbt
    // Connection does not displace it.
    if (const auto* dbt =
            std::get_if<kind::connection::ConnectionSpec::Dbt>(&connection->spec.variant)) {
      dbt_connections.insert_or_assign(connection->metadata.name, dbt);
    }
  }
  std::vector<DbtOriginConfig> configs;
  for (const kind::VeskKind& resource : resources) {
    const auto* origin = std::get_if<kind::VeskKind::Origin>(&resource.variant);
    if (origin == nullptr) continue;
    DbtOriginConfig config{origin->metadata.name, origin->spec.project_dir, {}, {}, {},
                           origin->spec.env};
    if (auto found = dbt_connections.find(origin->spec.connection);
        found != dbt_connections.end()) {
      config.profile = found->second->profile;
      config.target = found->second->target;
      config.profiles_dir = found->second->profiles_dir;
    }
    configs.push_back(std::move(config));
  }
  return configs;
}

std::vector<std::pair<std::string, std::string>> list_origin_dirs(
    std::span<const kind::VeskKind> resources) {
  std::vector<std::pair<std::string, std::string>> dirs;
  // The configs are a temporary owned by this loop, so their strings can be moved out.
  for (DbtOriginConfig& config : collect_dbt_origin_configs(resources)) {
    dirs.emplace_back(std::move(config.origin_name), std::move(config.project_dir));
  }
  return dirs;
}

}  // namespace vesk::runtime::dbt::generate
