#include "runtime/log_export/generate_export_resources.h"

#include <string>
#include <utility>

#include "runtime/compile/compile.h"
#include "runtime/kind/api_version.h"

namespace vesk::runtime::log_export {
namespace {

constexpr std::string_view drift_conditions = "vesk-export-drift";
constexpr std::string_view sync_name = "vesk-export";

// Ready only when `vesk` exits 0 and its dry run printed exactly one JSON array holding the table
// with a count of 0. The output is captured before jq reads it, so that a `vesk` that fails is
// drift whatever it printed: `sh` may be dash, which has no pipefail, and a pipeline's status is
// its last command's alone. jq reads the whole output as one slurped value, so it always prints
// exactly one result and its -e status is that result's: without -s, jq 1.6 exits 0 when it
// reads no input at all.
constexpr std::string_view unexported_rows_check =
    "out=$(vesk export --select {{ sync.table }} --dry-run) && printf '%s' \"$out\" | "
    "jq -e -s 'length == 1 and (.[0] | type == \"array\" and any(.[]; type == \"object\" and "
    ".table == \"{{ sync.table }}\" and .count == 0))'";

kind::Metadata named(std::string name) { return kind::Metadata{std::move(name), {}, {}}; }

}  // namespace

std::vector<kind::VeskKind> generate_export_resources(const config::ExportConfig& export_config) {
  const std::string api_version(kind::resource_api_version);
  std::vector<kind::VeskKind> resources;
  resources.reserve(2 + export_tables.size());

  kind::CommandCondition unexported{
      .name = "unexported-rows",
      .run = {"sh", "-c", std::string(unexported_rows_check)},
      .interval = duration::Duration::from_secs(export_config.interval.secs()),
      .env = {},
      .evaluate_cache_ttl = std::nullopt,
      .timeout = export_config.timeout,
      .identity = std::nullopt,
  };
  resources.push_back(kind::VeskKind{kind::VeskKind::Conditions{
      api_version, named(std::string(drift_conditions)),
      kind::ConditionsSpec{{kind::DesiredCondition{std::move(unexported)}}}}});

  kind::SyncSpec sync{
      .pre = std::nullopt,
      .run = kind::SyncStep{.type = kind::StepType::command,
                            .args = {"vesk", "export", "--select", "{{ sync.table }}"},
                            .env = {},
                            .identity = std::nullopt,
                            .timeout = export_config.timeout},
      .post = std::nullopt,
      .identity = std::nullopt,
      .timeout = std::nullopt,
  };
  resources.push_back(kind::VeskKind{
      kind::VeskKind::Sync{api_version, named(std::string(sync_name)), std::move(sync)}});

  for (const std::string_view table : export_tables) {
    kind::AssetSpec spec;
    spec.on_drift.push_back(kind::OnDriftEntry{
        .conditions = std::string(drift_conditions),
        .sync = std::string(sync_name),
        .with = {{"table", std::string(table)}},
        .merge_position = kind::MergePosition::before_origin,
    });
    resources.push_back(kind::VeskKind{kind::VeskKind::Asset{
        api_version, named("vesk-export-" + std::string(table)), std::move(spec)}});
  }
  return resources;
}

std::expected<compile::CompileOutput, compile::CompileError> compile_project(
    const std::filesystem::path& resources_dir, const std::filesystem::path& target_dir,
    const config::VeskConfig* project) {
  std::vector<kind::VeskKind> export_resources;
  if (project != nullptr && project->export_config) {
    export_resources = generate_export_resources(*project->export_config);
  }
  return compile::compile(resources_dir, target_dir, std::move(export_resources));
}

}  // namespace vesk::runtime::log_export
