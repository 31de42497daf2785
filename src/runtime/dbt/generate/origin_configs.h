#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/kind/vesk_kind.h"
#include "runtime/subprocess/env_map.h"

namespace vesk::runtime::dbt::generate {

// What one dbt Origin needs for its dbt runs: the Origin's project and environment, with the
// profile settings of the dbt Connection it names.
struct DbtOriginConfig {
  std::string origin_name;
  std::string project_dir;
  std::string profile;                      // empty when the Origin names no dbt Connection
  std::optional<std::string> target;        // absent when it names no dbt Connection
  std::optional<std::string> profiles_dir;  // absent when it names no dbt Connection
  subprocess::EnvMap env;                   // a copy of the Origin's env

  friend bool operator==(const DbtOriginConfig&, const DbtOriginConfig&) = default;
};

// One config per Origin resource, in resource order, Origins of one name included. The profile
// settings come from the dbt Connection named by the Origin's `connection`; of two dbt
// Connections of one name the later one counts. An Origin whose connection is missing or of
// another type gets an empty profile and no target or profiles directory. Never fails.
std::vector<DbtOriginConfig> collect_dbt_origin_configs(std::span<const kind::VeskKind> resources);

// The (Origin name, project directory) of every dbt Origin among `resources` (the resources as
// loaded from a resources directory), in their order. No dbt program is run; never fails.
std::vector<std::pair<std::string, std::string>> list_origin_dirs(
    std::span<const kind::VeskKind> resources);

}  // namespace vesk::runtime::dbt::generate
