/*
 * Previews a sync by pairing each selected stage with its step's arguments, then renders that
 * preview as JSON. The selection is the one that the real execution uses, so both agree on the
 * stages and their order. Compact text is made from the ordered JSON value, which fixes the order
 * of the members.
 */
#include "runtime/sync/dry_run_sync.h"

#include <utility>

#include "platform/json/json_writer.h"
#include "runtime/sync/resolve_stages.h"

namespace vesk::runtime::sync {
namespace {

// One template serves both JSON types, so their members cannot drift apart. ordered_json keeps
// insertion order, so "stage" has to be set before "args".
template <class Json>
Json stage_object(const DryRunStage& stage) {
  Json object = Json::object();
  object["stage"] = stage.stage.text();
  object["args"] = stage.args;
  return object;
}

}  // namespace

DryRunSyncResult dry_run_sync(std::string_view asset_name, const kind::SyncSpec& spec,
                              const std::optional<std::vector<Stage>>& filter) {
  DryRunSyncResult result{.asset_name = std::string(asset_name)};
  for (Stage stage : select_stages(spec, filter)) {
    // select_stages returns only stages that the spec defines, so step_for cannot give null here
    // and is dereferenced unchecked.
    result.stages.push_back(DryRunStage{stage, step_for(spec, stage)->args});
  }
  return result;
}

nlohmann::ordered_json to_ordered_json(const DryRunStage& stage) {
  return stage_object<nlohmann::ordered_json>(stage);
}

nlohmann::json to_json_value(const DryRunStage& stage) {
  return stage_object<nlohmann::json>(stage);
}

nlohmann::ordered_json to_ordered_json(const DryRunSyncResult& result) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["assetName"] = result.asset_name;
  object["syncType"] = sync_type_text(result.sync_type);
  nlohmann::ordered_json stages = nlohmann::ordered_json::array();
  for (const DryRunStage& stage : result.stages) stages.push_back(to_ordered_json(stage));
  object["stages"] = std::move(stages);
  return object;
}

std::expected<std::string, platform::json::Error> write_compact(const DryRunStage& stage) {
  return platform::json::write_compact(to_ordered_json(stage));
}

std::expected<std::string, platform::json::Error> write_compact(const DryRunSyncResult& result) {
  return platform::json::write_compact(to_ordered_json(result));
}

}  // namespace vesk::runtime::sync
