#include "runtime/dbt/manifest/manifest_to_resources.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <utility>

#include "platform/task/parallel_for.h"
#include "runtime/kind/api_version.h"

namespace vesk::runtime::dbt::manifest {
namespace {

using Tests = std::vector<const DbtNode*>;

// Models whose resources are made one by one below this many; above it, on several threads.
constexpr std::size_t parallel_models = 512;
// Models per step a thread takes.
constexpr std::size_t models_per_step = 128;
// Entries sorted on one thread below this many; above it, in slices on several threads.
constexpr std::size_t parallel_sort = 4096;

kind::Metadata metadata_named(std::string name, std::map<std::string, std::string> labels = {}) {
  return kind::Metadata{std::move(name), std::move(labels), {}};
}

kind::VeskKind command_sync(std::string name, std::vector<std::string> args) {
  kind::SyncSpec spec;
  spec.run.type = kind::StepType::command;
  spec.run.args = std::move(args);
  return kind::VeskKind{kind::VeskKind::Sync{std::string(kind::resource_api_version),
                                             metadata_named(std::move(name)), std::move(spec)}};
}

std::vector<std::string> dbt_args(const kind::origin::OriginSpec& spec,
                                  const DbtProfileArgs& profile) {
  std::vector<std::string> args = {"--project-dir", spec.project_dir};
  if (profile.profiles_dir) args.insert(args.end(), {"--profiles-dir", *profile.profiles_dir});
  if (profile.profile) args.insert(args.end(), {"--profile", *profile.profile});
  if (profile.target) args.insert(args.end(), {"--target", *profile.target});
  return args;
}

std::map<std::string, std::string> labels_of(const std::vector<std::string>& tags) {
  std::map<std::string, std::string> labels;
  for (const std::string& tag : tags) labels.emplace(fmt::format("dbt/{}", tag), "");
  return labels;
}

// The entries of a manifest map in byte order of their unique ids (then of their keys), so that
// every choice the expansion makes by iteration order is the same on every run.
template <class T>
std::vector<const T*> by_unique_id(const std::unordered_map<std::string, T>& records) {
  using Entry = std::pair<const std::string*, const T*>;
  std::vector<Entry> entries;
  entries.reserve(records.size());
  for (const auto& [key, record] : records) entries.emplace_back(&key, &record);
  const auto before = [](const Entry& a, const Entry& b) {
    if (a.second->unique_id != b.second->unique_id) {
      return a.second->unique_id < b.second->unique_id;
    }
    return *a.first < *b.first;
  };
  // A large manifest's entries are sorted in slices on several threads, then the sorted slices
  // merged pairwise: ids of one project share long prefixes, so each comparison costs.
  const std::size_t threads =
      entries.size() < parallel_sort ? 1 : platform::task::default_parallelism();
  const std::size_t slice = (entries.size() + threads - 1) / threads;
  const auto bound = [&](std::size_t i) {
    return entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), i * slice));
  };
  platform::task::parallel_for(threads, threads,
                               [&](std::size_t i) { std::sort(bound(i), bound(i + 1), before); });
  for (std::size_t width = 1; width < threads; width *= 2) {
    platform::task::parallel_for(
        (threads + 2 * width - 1) / (2 * width), threads, [&](std::size_t pair) {
          const std::size_t first = 2 * width * pair;
          std::inplace_merge(bound(first), bound(first + width), bound(first + 2 * width), before);
        });
  }
  std::vector<const T*> sorted;
  sorted.reserve(entries.size());
  for (const auto& entry : entries) sorted.push_back(entry.second);
  return sorted;
}

void append(std::vector<kind::VeskKind>& out,
            std::pair<kind::VeskKind, std::optional<kind::VeskKind>> generated) {
  if (generated.second) out.push_back(std::move(*generated.second));
  out.push_back(std::move(generated.first));
}

// The source tables of a manifest as Assets: one per distinct Asset name.
struct SourceAssets {
  std::unordered_map<std::string_view, std::string> names;  // unique_id -> Asset name
  // Of several sources of one Asset name, the later one's tags.
  std::unordered_map<std::string, const std::vector<std::string>*> tags;
  std::vector<std::string> assets;  // the Asset names, in byte order
};

// The models of a manifest as Assets.
struct ModelAssets {
  std::unordered_map<std::string_view, std::string> names;  // unique_id -> Asset name
  std::vector<const DbtNode*> models;  // by name; equal names keep unique-id order
};

// The tests of a manifest by what they test.
struct TestsByAsset {
  std::unordered_map<std::string_view, Tests> sources;  // by source Asset name
  std::unordered_map<std::string_view, Tests> models;   // by model unique_id
};

SourceAssets name_sources(const std::vector<const DbtSource*>& sources,
                          std::string_view origin_name) {
  SourceAssets named;
  for (const DbtSource* source : sources) {
    std::string name = source_asset_name(origin_name, source->source_name, source->name);
    named.names.insert_or_assign(source->unique_id, name);
    auto [entry, added] = named.tags.insert_or_assign(std::move(name), &source->tags);
    if (added) named.assets.push_back(entry->first);
  }
  std::sort(named.assets.begin(), named.assets.end());
  return named;
}

ModelAssets name_models(const std::vector<const DbtNode*>& nodes, std::string_view origin_name) {
  ModelAssets named;
  for (const DbtNode* node : nodes) {
    if (node->resource_type != "model") continue;
    named.names.insert_or_assign(node->unique_id, model_asset_name(origin_name, node->name));
    named.models.push_back(node);
  }
  std::stable_sort(named.models.begin(), named.models.end(),
                   [](const DbtNode* a, const DbtNode* b) { return a->name < b->name; });
  return named;
}

// Each test once per dependency on a source or a model, repeats included; a source's tests go to
// its Asset, in the order of the sources' unique ids.
TestsByAsset group_tests(const std::vector<const DbtNode*>& nodes,
                         const std::vector<const DbtSource*>& sources,
                         const SourceAssets& source_assets, const ModelAssets& model_assets) {
  std::unordered_map<std::string_view, Tests> by_source;
  TestsByAsset grouped;
  for (const DbtNode* node : nodes) {
    if (node->resource_type != "test") continue;
    for (const std::string& id : node->depends_on.nodes) {
      if (source_assets.names.contains(id)) by_source[id].push_back(node);
      if (model_assets.names.contains(id)) grouped.models[id].push_back(node);
    }
  }
  for (const DbtSource* source : sources) {
    auto found = by_source.find(source->unique_id);
    if (found == by_source.end()) continue;
    Tests& tests = grouped.sources[source_assets.names.at(source->unique_id)];
    tests.insert(tests.end(), found->second.begin(), found->second.end());
    found->second.clear();  // a unique id given twice adds its tests once
  }
  return grouped;
}

// Per source Asset in byte order its Conditions (when tested) and its Asset, then the Sync
// "vesk-skip-sync" when any of them has tests.
void add_sources(std::vector<kind::VeskKind>& resources, const SourceAssets& source_assets,
                 const TestsByAsset& tests, const DbtExpansionContext& context) {
  const kind::origin::DefaultSync skip_sync{std::string(skip_sync_name), {}};
  bool tested_source = false;
  for (const std::string& name : source_assets.assets) {
    DbtAssetParams params{
        {}, std::nullopt, name, skip_sync, labels_of(*source_assets.tags.at(name)), {}};
    if (auto found = tests.sources.find(name); found != tests.sources.end()) {
      params.tests = found->second;
      tested_source = tested_source || !params.tests.empty();
    }
    append(resources, build_asset_with_conditions(params, context));
  }
  if (tested_source) resources.push_back(command_sync(std::string(skip_sync_name), {"true"}));
}

// The sync of every model: the Origin's defaultSync, else the Sync "{origin}-dbt-run", added here.
kind::origin::DefaultSync add_model_sync(std::vector<kind::VeskKind>& resources,
                                         const kind::origin::OriginSpec& spec,
                                         std::string_view origin_name,
                                         std::span<const std::string> args) {
  if (spec.default_sync) return *spec.default_sync;
  kind::origin::DefaultSync model_sync;
  model_sync.sync = fmt::format("{}-dbt-run", origin_name);
  std::vector<std::string> run = {"dbt", "run", "--select", "{{ asset.modelName }}"};
  run.insert(run.end(), args.begin(), args.end());
  resources.push_back(command_sync(model_sync.sync, std::move(run)));
  return model_sync;
}

// Per model in order its Conditions (when tested) and its Asset, with the sources and models it
// depends on as upstreams.
void add_models(std::vector<kind::VeskKind>& resources, const ModelAssets& model_assets,
                const SourceAssets& source_assets, const TestsByAsset& tests,
                const kind::origin::DefaultSync& model_sync, const DbtExpansionContext& context) {
  const std::vector<const DbtNode*>& models = model_assets.models;
  // Each model's resources depend on the maps above only, which are no longer changed: a large
  // project's are made on several threads, each into its own place, and listed in order.
  std::vector<std::pair<kind::VeskKind, std::optional<kind::VeskKind>>> generated(models.size());
  const auto generate = [&](std::size_t step) {
    const std::size_t end = std::min(models.size(), (step + 1) * models_per_step);
    for (std::size_t i = step * models_per_step; i < end; ++i) {
      const DbtNode* model = models[i];
      DbtAssetParams params{{},
                            model->name,
                            model_assets.names.at(model->unique_id),
                            model_sync,
                            labels_of(model->tags),
                            {}};
      for (const std::string& id : model->depends_on.nodes) {
        if (auto source = source_assets.names.find(id); source != source_assets.names.end()) {
          params.upstreams.push_back(source->second);
        } else if (auto other = model_assets.names.find(id); other != model_assets.names.end()) {
          params.upstreams.push_back(other->second);
        }
      }
      if (auto found = tests.models.find(model->unique_id); found != tests.models.end()) {
        params.tests = found->second;
      }
      generated[i] = build_asset_with_conditions(params, context);
    }
  };
  const std::size_t steps = (models.size() + models_per_step - 1) / models_per_step;
  const std::size_t threads =
      models.size() < parallel_models ? 1 : platform::task::default_parallelism();
  platform::task::parallel_for(steps, threads, generate);
  for (auto& pair : generated) append(resources, std::move(pair));
}

}  // namespace

std::string model_asset_name(std::string_view origin, std::string_view model) {
  return fmt::format("{}.{}", origin, model);
}

std::string source_asset_name(std::string_view origin, std::string_view source_name,
                              std::string_view table) {
  return fmt::format("{}.{}.{}", origin, source_name, table);
}

std::pair<kind::VeskKind, std::optional<kind::VeskKind>> build_asset_with_conditions(
    const DbtAssetParams& params, const DbtExpansionContext& context) {
  std::vector<kind::DesiredCondition> conditions;
  for (const DbtNode* test : params.tests) {
    if (!test->test_metadata) continue;
    kind::CommandCondition condition;
    condition.name = fmt::format("dbt-test-{}", test->name);
    condition.run = {"dbt", "test", "--select", test->name};
    condition.run.insert(condition.run.end(), context.dbt_args.begin(), context.dbt_args.end());
    conditions.push_back(kind::DesiredCondition{std::move(condition)});
  }

  kind::AssetSpec spec;
  spec.connection = std::string(context.connection);
  spec.upstreams = params.upstreams;
  spec.auto_sync = context.auto_sync;
  spec.model_name = params.model_name;
  std::optional<kind::VeskKind> conditions_resource;
  if (!conditions.empty()) {
    std::string conditions_name = fmt::format("dbt-tests-{}", params.name);
    spec.on_drift.push_back(kind::OnDriftEntry{conditions_name, params.default_sync.sync,
                                               params.default_sync.with,
                                               kind::MergePosition::before_origin});
    conditions_resource = kind::VeskKind{kind::VeskKind::Conditions{
        std::string(kind::resource_api_version), metadata_named(std::move(conditions_name)),
        kind::ConditionsSpec{std::move(conditions)}}};
  }
  kind::VeskKind asset{kind::VeskKind::Asset{
      std::string(kind::resource_api_version),
      metadata_named(std::string(params.name), params.labels), std::move(spec)}};
  return {std::move(asset), std::move(conditions_resource)};
}

std::vector<kind::VeskKind> manifest_to_resources(const DbtManifest& manifest,
                                                  const kind::origin::OriginSpec& spec,
                                                  std::string_view origin_name,
                                                  const DbtProfileArgs& profile) {
  const std::vector<std::string> args = dbt_args(spec, profile);
  const DbtExpansionContext context{spec.connection, args, spec.auto_sync.value_or(true)};
  const std::vector<const DbtSource*> sources = by_unique_id(manifest.sources);
  const std::vector<const DbtNode*> nodes = by_unique_id(manifest.nodes);
  const SourceAssets source_assets = name_sources(sources, origin_name);
  const ModelAssets model_assets = name_models(nodes, origin_name);
  const TestsByAsset tests = group_tests(nodes, sources, source_assets, model_assets);

  // At most an Asset and its Conditions per source asset and per model, and the two syncs: made
  // with room for them all, the resources are never moved as the list grows.
  std::vector<kind::VeskKind> resources;
  resources.reserve(2 * (source_assets.assets.size() + model_assets.models.size()) + 2);
  add_sources(resources, source_assets, tests, context);
  const kind::origin::DefaultSync model_sync = add_model_sync(resources, spec, origin_name, args);
  add_models(resources, model_assets, source_assets, tests, model_sync, context);
  return resources;
}

}  // namespace vesk::runtime::dbt::manifest
