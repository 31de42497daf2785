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
  return kind::VeskKind{kind::VeskKind::Sync{std::string(kind::API_VERSION),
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
        std::string(kind::API_VERSION), metadata_named(std::move(conditions_name)),
        kind::ConditionsSpec{std::move(conditions)}}};
  }
  kind::VeskKind asset{kind::VeskKind::Asset{
      std::string(kind::API_VERSION), metadata_named(std::string(params.name), params.labels),
      std::move(spec)}};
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

  // Sources: one Asset per distinct name; of several sources of one name the later one's tags.
  std::unordered_map<std::string_view, std::string> source_names;  // unique_id -> Asset name
  std::unordered_map<std::string, const std::vector<std::string>*> source_tags;
  std::vector<std::string> source_assets;
  for (const DbtSource* source : sources) {
    std::string name = source_asset_name(origin_name, source->source_name, source->name);
    source_names.insert_or_assign(source->unique_id, name);
    auto [entry, added] = source_tags.insert_or_assign(std::move(name), &source->tags);
    if (added) source_assets.push_back(entry->first);
  }
  std::sort(source_assets.begin(), source_assets.end());

  // Models, by name; equal names keep unique-id order.
  std::unordered_map<std::string_view, std::string> model_names;  // unique_id -> Asset name
  std::vector<const DbtNode*> models;
  for (const DbtNode* node : nodes) {
    if (node->resource_type != "model") continue;
    model_names.insert_or_assign(node->unique_id, model_asset_name(origin_name, node->name));
    models.push_back(node);
  }
  std::stable_sort(models.begin(), models.end(),
                   [](const DbtNode* a, const DbtNode* b) { return a->name < b->name; });

  // Tests, by what they depend on: each test once per dependency, repeats included.
  std::unordered_map<std::string_view, Tests> tests_by_source;
  std::unordered_map<std::string_view, Tests> tests_by_model;
  for (const DbtNode* node : nodes) {
    if (node->resource_type != "test") continue;
    for (const std::string& id : node->depends_on.nodes) {
      if (source_names.contains(id)) tests_by_source[id].push_back(node);
      if (model_names.contains(id)) tests_by_model[id].push_back(node);
    }
  }
  std::unordered_map<std::string_view, Tests> tests_by_source_asset;
  for (const DbtSource* source : sources) {
    auto found = tests_by_source.find(source->unique_id);
    if (found == tests_by_source.end()) continue;
    Tests& tests = tests_by_source_asset[source_names.at(source->unique_id)];
    tests.insert(tests.end(), found->second.begin(), found->second.end());
    found->second.clear();  // a unique id given twice adds its tests once
  }

  // At most an Asset and its Conditions per source asset and per model, and the two syncs: made
  // with room for them all, the resources are never moved as the list grows.
  std::vector<kind::VeskKind> resources;
  resources.reserve(2 * (source_assets.size() + models.size()) + 2);
  const kind::origin::DefaultSync skip_sync{std::string(SKIP_SYNC_NAME), {}};
  bool tested_source = false;
  for (const std::string& name : source_assets) {
    DbtAssetParams params{{}, std::nullopt, name, skip_sync, labels_of(*source_tags.at(name)), {}};
    if (auto found = tests_by_source_asset.find(name); found != tests_by_source_asset.end()) {
      params.tests = found->second;
      tested_source = tested_source || !params.tests.empty();
    }
    append(resources, build_asset_with_conditions(params, context));
  }
  if (tested_source) resources.push_back(command_sync(std::string(SKIP_SYNC_NAME), {"true"}));

  kind::origin::DefaultSync model_sync;
  if (spec.default_sync) {
    model_sync = *spec.default_sync;
  } else {
    model_sync.sync = fmt::format("{}-dbt-run", origin_name);
    std::vector<std::string> run = {"dbt", "run", "--select", "{{ asset.modelName }}"};
    run.insert(run.end(), args.begin(), args.end());
    resources.push_back(command_sync(model_sync.sync, std::move(run)));
  }

  // Each model's resources depend on the maps above only, which are no longer changed: a large
  // project's are made on several threads, each into its own place, and listed in order.
  std::vector<std::pair<kind::VeskKind, std::optional<kind::VeskKind>>> generated(models.size());
  const auto generate = [&](std::size_t step) {
    const std::size_t end = std::min(models.size(), (step + 1) * models_per_step);
    for (std::size_t i = step * models_per_step; i < end; ++i) {
      const DbtNode* model = models[i];
      DbtAssetParams params{
          {}, model->name, model_names.at(model->unique_id), model_sync, labels_of(model->tags),
          {}};
      for (const std::string& id : model->depends_on.nodes) {
        if (auto source = source_names.find(id); source != source_names.end()) {
          params.upstreams.push_back(source->second);
        } else if (auto other = model_names.find(id); other != model_names.end()) {
          params.upstreams.push_back(other->second);
        }
      }
      if (auto found = tests_by_model.find(model->unique_id); found != tests_by_model.end()) {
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
  return resources;
}

}  // namespace vesk::runtime::dbt::manifest
