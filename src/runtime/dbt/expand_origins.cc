/*
 * Works in two phases: all dbt output is gathered and parsed first, then resources are generated
 * into a side vector and merged. An Origin is joined to its manifest text, parsed manifest and
 * profile settings by name alone, so Origins of one name share one entry in each map. `resources`
 * is changed only after the last step that can return an error, which keeps it intact on failure
 * and keeps the Origin pointers taken from it valid during generation.
 */
#include "runtime/dbt/expand_origins.h"

#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "runtime/dbt/generate/origin_configs.h"
#include "runtime/dbt/load_manifest.h"
#include "runtime/dbt/manifest/dbt_manifest.h"
#include "runtime/dbt/manifest/manifest_to_resources.h"
#include "runtime/dbt/mesh/relations.h"

namespace vesk::runtime::dbt {
namespace {

using generate::DbtOriginConfig;

DbtError manifest_error(std::string message) {
  return DbtError{DbtError::ManifestParse{std::move(message)}};
}

bool is_skip_sync(const kind::VeskKind& resource) {
  return std::holds_alternative<kind::VeskKind::Sync>(resource.variant) &&
         resource.name() == manifest::skip_sync_name;
}

}  // namespace

std::expected<void, DbtError> expand_dbt_origins(std::vector<kind::VeskKind>& resources) {
  const std::vector<DbtOriginConfig> configs = generate::collect_dbt_origin_configs(resources);
  if (configs.empty()) return {};

  std::unordered_map<std::string, std::string> texts;  // Origin name -> manifest text
  for (const DbtOriginConfig& config : configs) {
    auto text = load_manifest(config.project_dir, config.profile, config.target,
                              config.profiles_dir, config.env);
    if (!text) return std::unexpected(std::move(text.error()));
    // The later text has to replace the earlier one, because config_by_name below also keeps the
    // later config; manifest and profile settings of a shared name then come from the same run.
    texts.insert_or_assign(config.origin_name, std::move(*text));
  }
  std::unordered_map<std::string, const DbtOriginConfig*> config_by_name;
  for (const DbtOriginConfig& config : configs) config_by_name[config.origin_name] = &config;

  // These point into `resources`, so nothing may be added to or removed from that vector while
  // they are in use.
  std::vector<const kind::VeskKind::Origin*> origins;
  for (const kind::VeskKind& resource : resources) {
    if (const auto* origin = std::get_if<kind::VeskKind::Origin>(&resource.variant)) {
      origins.push_back(origin);
    }
  }

  mesh::ManifestsByOrigin manifests;
  for (const kind::VeskKind::Origin* origin : origins) {
    const std::string& name = origin->metadata.name;
    auto text = texts.find(name);
    // Every Origin has a config and every config has stored a text by now, so this holds only if
    // the two stop agreeing.
    if (text == texts.end()) {
      return std::unexpected(
          manifest_error(fmt::format("no manifest found for Origin '{}'", name)));
    }
    if (manifests.contains(name)) continue;  // an Origin of the same name read it already
    auto manifest = manifest::parse_manifest(text->second);
    if (!manifest) return std::unexpected(manifest_error(manifest.error().to_string()));
    // The check for an already parsed name has to stay ahead of this: a second Origin of the name
    // would otherwise parse the emptied text and fail.
    text->second = std::string();  // read once; the text is no longer needed
    manifests.insert_or_assign(name, std::move(*manifest));
  }

  std::vector<kind::VeskKind> generated;
  bool skip_sync_kept = false;
  for (const kind::VeskKind::Origin* origin : origins) {
    const std::string& name = origin->metadata.name;
    manifest::DbtProfileArgs profile;
    if (auto config = config_by_name.find(name); config != config_by_name.end()) {
      profile = {config->second->profiles_dir, config->second->profile, config->second->target};
    }
    for (kind::VeskKind& resource :
         manifest::manifest_to_resources(manifests.at(name), origin->spec, name, profile)) {
      // The no-op Sync is the same for every Origin; a second copy would be a duplicate resource.
      if (is_skip_sync(resource)) {
        if (skip_sync_kept) continue;
        skip_sync_kept = true;
      }
      generated.push_back(std::move(resource));
    }
  }

  const mesh::RelationIndex relations = mesh::build_model_relations(manifests);
  // Conflicts end the call here, while the generated resources are still apart from the loaded
  // ones.
  if (auto checked = mesh::check_relation_conflicts(relations); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const mesh::Redirects redirects = mesh::build_source_redirects(manifests, relations);

  // Growing the vector may move its elements, so the pointers in `origins` must not be used from
  // here on.
  resources.reserve(resources.size() + generated.size());
  for (kind::VeskKind& resource : generated) resources.push_back(std::move(resource));
  // Runs after the merge so that the redirects reach loaded and generated Assets alike.
  mesh::apply_redirects(resources, redirects);
  return {};
}

}  // namespace vesk::runtime::dbt
