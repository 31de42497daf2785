/*
 * Turns parsed resource documents into resolved assets and their dependency graph, or into one
 * combined error. The documents are first sorted by kind, then identity references are checked,
 * each asset is resolved against the shared resource maps, and the graph is built from the results
 * and searched for cycles. Errors are gathered along the way instead of ending the work at the
 * first, so one run reports as many problems as it can. Resolving an asset moves its data out of
 * the categorized resources, which is why the set of asset names is made beforehand.
 */
#include "runtime/compile/resolve.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include "platform/log/logger.h"
#include "runtime/compile/graph/cycle_check.h"
#include "runtime/compile/templates/expand.h"
#include "runtime/compile/templates/warnings.h"
#include "runtime/kind/connection/connection_spec.h"
#include "runtime/warehouse/resolve_connection.h"

namespace vesk::runtime::compile {
namespace {

namespace log = platform::log;
using categorize::AssetResource;
using categorize::CategorizedResources;

constexpr std::string_view log_target = "vesk_core::runtime::compile";

// The keys of a map in byte order, so that visits, messages and warnings come out the same on
// every run.
template <class Map>
std::vector<const std::string*> sorted_names(const Map& map) {
  // The pointers refer to keys inside the map, so the map must outlive the result and not lose
  // entries while it is in use.
  std::vector<const std::string*> names;
  names.reserve(map.size());
  for (const auto& entry : map) names.push_back(&entry.first);
  std::sort(names.begin(), names.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  return names;
}

CompileError unresolved(std::string_view kind, std::string name) {
  return CompileError{CompileError::Unresolved{std::string(kind), std::move(name)}};
}

// An absent name is no error, since the reference is optional; only a name that is given and
// unknown adds one.
void require_identity(const categorize::IdentityMap& identities,
                      const std::optional<std::string>& name, std::vector<CompileError>& errors) {
  if (name && !identities.contains(*name)) errors.push_back(unresolved("Identity", *name));
}

// The Identity references of the Sync and Connection resources, as written.
void check_resource_identities(const CategorizedResources& resources,
                               std::vector<CompileError>& errors) {
  for (const std::string* name : sorted_names(resources.syncs)) {
    const kind::SyncSpec& sync = resources.syncs.at(*name);
    require_identity(resources.identities, sync.identity, errors);
    require_identity(resources.identities, sync.run.identity, errors);
    if (sync.pre) require_identity(resources.identities, sync.pre->identity, errors);
    if (sync.post) require_identity(resources.identities, sync.post->identity, errors);
  }
  for (const std::string* name : sorted_names(resources.connections)) {
    require_identity(resources.identities, resources.connections.at(*name).identity(), errors);
  }
}

// The onDrift entries of one asset, or their errors (one, or a list).
std::expected<std::vector<ResolvedOnDriftEntry>, CompileError> resolve_entries(
    const AssetResource& asset, const std::string& model_name,
    const CategorizedResources& resources) {
  // Works through the entries in their written order and keeps going after a bad one, so that each
  // broken reference is reported. An entry with an unknown reference contributes neither a
  // resolved entry nor conditions to the duplicate check.
  std::vector<CompileError> errors;
  std::vector<ResolvedOnDriftEntry> entries;
  entries.reserve(asset.spec.on_drift.size());
  std::vector<kind::DesiredCondition> all_conditions;
  for (const kind::OnDriftEntry& entry : asset.spec.on_drift) {
    const auto conditions = resources.conditions.find(entry.conditions);
    if (conditions == resources.conditions.end()) {
      errors.push_back(unresolved("Conditions", entry.conditions));
      continue;
    }
    // This has to come before the at() lookup below, which throws for a name that is not in the
    // map.
    if (auto found = templates::require_sync_ref(resources.syncs, entry.sync); !found) {
      errors.push_back(std::move(found.error()));
      continue;
    }
    // The same values fill the sync and the conditions of this entry. Since they include the
    // entry's own "with", two entries naming one sync can expand to different results, and each
    // therefore gets its own expanded copy.
    const templates::TemplateValues values{asset.metadata.name, model_name, entry.with};
    ResolvedOnDriftEntry resolved{
        .conditions = {},
        .conditions_ref = entry.conditions,
        .sync = templates::expand_sync_templates(resources.syncs.at(entry.sync), values),
        .sync_ref_name = entry.sync,
    };
    resolved.conditions.reserve(conditions->second.size());
    for (const kind::DesiredCondition& condition : conditions->second) {
      resolved.conditions.push_back(templates::expand_condition_templates(condition, values));
    }
    // Copied rather than moved, because the resolved entry still needs its conditions.
    all_conditions.insert(all_conditions.end(), resolved.conditions.begin(),
                          resolved.conditions.end());
    entries.push_back(std::move(resolved));
  }
  // The list spans the entries of the asset, so a name used once in each of two entries is a
  // duplicate even though neither entry repeats it. The check sees the conditions after expansion,
  // and its error joins those found above.
  if (auto unique = kind::validate_no_duplicate_condition_names(all_conditions); !unique) {
    errors.push_back(CompileError{CompileError::Parse{std::move(unique.error())}});
  }
  if (!errors.empty()) return std::unexpected(CompileError::combine(std::move(errors)));
  return entries;
}

// One asset resolved, or its errors (one, or a list).
std::expected<ResolvedAsset, CompileError> resolve_asset(
    AssetResource& asset, const std::unordered_set<std::string>& asset_names,
    const CategorizedResources& resources) {
  std::vector<CompileError> errors;
  for (const std::string& upstream : asset.spec.upstreams) {
    if (!asset_names.contains(upstream)) errors.push_back(unresolved("Asset", upstream));
  }
  // An asset named "orders" without a model name gets "orders"; with the model name "fct_orders"
  // it gets that instead. It must be settled before the entries are resolved, since their
  // templates use it.
  std::string model_name = asset.spec.model_name.value_or(asset.metadata.name);

  std::vector<ResolvedOnDriftEntry> entries;
  // The identities of command conditions are looked up here, on the expanded conditions, and not
  // with those of syncs and connections. When the entries themselves fail, this look-up is
  // skipped, so an unknown identity may show up only after the other errors are corrected.
  if (auto resolved = resolve_entries(asset, model_name, resources)) {
    entries = std::move(*resolved);
    for (const ResolvedOnDriftEntry& entry : entries) {
      for (const kind::DesiredCondition& condition : entry.conditions) {
        if (const auto* command = std::get_if<kind::CommandCondition>(&condition.variant)) {
          require_identity(resources.identities, command->identity, errors);
        }
      }
    }
  } else {
    errors.push_back(std::move(resolved.error()));
  }

  std::optional<warehouse::ResolvedConnection> connection;
  if (asset.spec.connection) {
    auto compiled = warehouse::resolve_connection_by_name(
        *asset.spec.connection, resources.connections, resources.identities);
    if (compiled) {
      connection = std::move(*compiled);
    } else {
      // Only the name from the resolver's error is kept, and it is reported as an unresolved
      // "Connection".
      errors.push_back(CompileError{CompileError::Unresolved{"Connection", compiled.error().name}});
    }
  }

  if (!errors.empty()) return std::unexpected(CompileError::combine(std::move(errors)));
  // The moves empty the asset and are reached only when it has no errors. The spec keeps the
  // entries as written, while on_drift holds the expanded ones; the job ids stay unset at this
  // stage.
  return ResolvedAsset{
      .metadata = std::move(asset.metadata),
      .model_name = std::move(model_name),
      .spec = std::move(asset.spec),
      .on_drift = std::move(entries),
      .connection = std::move(connection),
      .dbt_cloud_job_ids = std::nullopt,
  };
}

graph::DependencyGraph graph_of(std::span<const ResolvedAsset> assets) {
  std::vector<graph::GraphAsset> nodes;
  nodes.reserve(assets.size());
  for (const ResolvedAsset& asset : assets) {
    // The labels are passed as a pointer into the asset, so the assets must stay in place until
    // build_graph returns.
    nodes.push_back(graph::GraphAsset{
        .name = asset.name(), .labels = &asset.metadata.labels, .upstreams = asset.spec.upstreams});
  }
  return graph::build_graph(nodes);
}

}  // namespace

void warn_unsupported_identity_connections(const categorize::ConnectionMap& connections) {
  for (const std::string* name : sorted_names(connections)) {
    const kind::connection::ConnectionSpec& spec = connections.at(*name);
    // Warns only when both hold: the connection ignores identities and one is set on it. This logs
    // and adds no error, so the compilation goes on.
    if (!spec.ignores_identity() || !spec.identity()) continue;
    log::warn(log_target, kind::connection::ignored_identity_warning,
              {{"connection", *name}, {"identity", *spec.identity()}});
  }
}

std::expected<CompileOutput, CompileError> resolve(std::vector<kind::VeskKind> documents) {
  // A failure here ends the call with its error alone, as the later checks need the sorted
  // resources.
  auto categorized = categorize::categorize(std::move(documents));
  if (!categorized) return std::unexpected(std::move(categorized.error()));
  CategorizedResources& resources = *categorized;

  for (const std::string* name : sorted_names(resources.syncs)) {
    templates::warn_multi_asset_sync(*name, resources.syncs.at(*name));
  }
  // The order of this list is the order of the report: identity references first, then the assets
  // in turn, then cycles.
  std::vector<CompileError> errors;
  check_resource_identities(resources, errors);
  warn_unsupported_identity_connections(resources.connections);

  // Copies: each asset's metadata moves into its resolved asset while later ones are checked.
  std::unordered_set<std::string> asset_names;
  asset_names.reserve(resources.assets.size());
  for (const AssetResource& asset : resources.assets) asset_names.insert(asset.metadata.name);

  CompileOutput out;
  out.assets.reserve(resources.assets.size());
  for (AssetResource& asset : resources.assets) {
    auto resolved = resolve_asset(asset, asset_names, resources);
    if (resolved) {
      out.assets.push_back(std::move(*resolved));
    } else {
      errors.push_back(std::move(resolved.error()));
    }
  }
  // Assets that failed are not in this list, so they get no readiness warning; the others do, even
  // when the call goes on to fail.
  templates::warn_asset_readiness(out.assets);

  // Built even when errors were found, so that cycles are reported with them. A failed asset has
  // no node of its own here, so a cycle through it may stay unseen until it resolves: if "a" and
  // "b" name each other and "a" fails, only "b" is passed on.
  out.graph = graph_of(out.assets);
  std::vector<CompileError> cycles = graph::collect_cycle_errors(out.graph);
  errors.insert(errors.end(), std::make_move_iterator(cycles.begin()),
                std::make_move_iterator(cycles.end()));
  if (!errors.empty()) return std::unexpected(CompileError::combine(std::move(errors)));
  return out;
}

}  // namespace vesk::runtime::compile
