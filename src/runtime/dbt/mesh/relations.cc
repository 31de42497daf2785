/*
 * Indexes the warehouse relations that models write and uses the index to rewire generated Assets.
 * The index from build_model_relations serves both check_relation_conflicts and
 * build_source_redirects. The check belongs before the redirects, which look only at the front of
 * a group: that front is the sole writer only once the check has passed. The resulting map then
 * drives apply_redirects over the resource list.
 */
#include "runtime/dbt/mesh/relations.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/text/lower_case.h"
#include "runtime/dbt/manifest/manifest_to_resources.h"

namespace vesk::runtime::dbt::mesh {
namespace {

using platform::text::to_lower;

// A relation key of lower-cased names; the Origin and Asset are filled in by the caller.
Relation identity(const std::string& database, const std::string& schema,
                  const std::string& identifier) {
  // Models and sources both get their keys here, so a source spelled RAW.Orders meets a model
  // spelled raw.orders.
  return Relation{to_lower(database), to_lower(schema), to_lower(identifier), {}, {}};
}

}  // namespace

std::size_t RelationIdentityHash::operator()(const Relation& relation) const {
  const std::hash<std::string_view> hash;
  std::size_t seed = hash(relation.database);
  // Only the identity fields are mixed in, as in same_relation; adding origin_name or asset_name
  // would give equal keys different hashes, and lookups would miss.
  for (const std::string* part : {&relation.schema, &relation.identifier}) {
    seed ^= hash(*part) + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

void RelationIndex::add(Relation relation) {
  // The key is a copy, because the relation itself still has to move into its group. The size
  // taken before growth is the new group's position: with two groups present, a new identity maps
  // to 2 and emplace_back creates groups_[2].
  auto [entry, added] = index_.try_emplace(relation, groups_.size());
  if (added) groups_.emplace_back();
  groups_[entry->second].push_back(std::move(relation));
}

const std::vector<Relation>* RelationIndex::find(const Relation& relation) const {
  auto found = index_.find(relation);
  // The pointer leads into groups_, so a later add that opens a new group can invalidate it.
  return found == index_.end() ? nullptr : &groups_[found->second];
}

RelationIndex build_model_relations(const ManifestsByOrigin& manifests) {
  RelationIndex index;
  for (const auto& [origin, manifest] : manifests) {
    for (const auto& [key, node] : manifest.nodes) {
      if (node.resource_type != "model" || !node.database || !node.schema) continue;
      Relation relation = identity(*node.database, *node.schema, node.alias.value_or(node.name));
      relation.origin_name = origin;
      relation.asset_name = manifest::model_asset_name(origin, node.name);
      index.add(std::move(relation));
    }
  }
  return index;
}

std::expected<void, DbtError> check_relation_conflicts(const RelationIndex& index) {
  for (const std::vector<Relation>& group : index.groups()) {
    if (group.size() < 2) continue;
    std::vector<std::string_view> origins;
    for (const Relation& relation : group) origins.push_back(relation.origin_name);
    const Relation& first = group.front();
    return std::unexpected(DbtError{DbtError::OriginExpansion{
        fmt::format("Relation {}.{}.{} is output by models in multiple Origins: {}", first.database,
                    first.schema, first.identifier, fmt::join(origins, ", "))}});
  }
  return {};
}

Redirects build_source_redirects(const ManifestsByOrigin& manifests, const RelationIndex& index) {
  Redirects redirects;
  for (const auto& [origin, manifest] : manifests) {
    for (const auto& [key, source] : manifest.sources) {
      if (!source.database || !source.schema) continue;
      const std::vector<Relation>* group = index.find(
          identity(*source.database, *source.schema, source.identifier.value_or(source.name)));
      if (group == nullptr || group->front().origin_name == origin) continue;
      redirects.insert_or_assign(
          manifest::source_asset_name(origin, source.source_name, source.name),
          group->front().asset_name);
    }
  }
  return redirects;
}

void apply_redirects(std::vector<kind::VeskKind>& resources, const Redirects& redirects) {
  if (redirects.empty()) return;
  // Removal comes first, so the loop below visits only Assets that stay. The variant test spares a
  // resource of another kind that shares a redirected name.
  std::erase_if(resources, [&](const kind::VeskKind& resource) {
    return std::holds_alternative<kind::VeskKind::Asset>(resource.variant) &&
           redirects.contains(resource.name());
  });
  for (kind::VeskKind& resource : resources) {
    auto* asset = std::get_if<kind::VeskKind::Asset>(&resource.variant);
    if (asset == nullptr) continue;
    for (std::string& upstream : asset->spec.upstreams) {
      // Each upstream is looked up once; the replacement is not looked up in turn.
      if (auto found = redirects.find(upstream); found != redirects.end()) upstream = found->second;
    }
  }
}

}  // namespace vesk::runtime::dbt::mesh
