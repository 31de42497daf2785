/*
 * Builds the JSON form of a stage and of a whole sync, then writes it compactly. The sync's object
 * is made from its stages' objects, and both writers go through the same builders, so object and
 * text cannot drift apart.
 */
#include "runtime/sync/sync_execution_result.h"

#include <utility>

#include "platform/json/json_writer.h"

namespace vesk::runtime::sync {

nlohmann::ordered_json to_ordered_json(const StageResult& result) {
  // An ordered object keeps insertion order, so the order of these assignments is the order in the
  // output.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["stage"] = result.stage.text();
  object["exitCode"] = result.exit_code;
  object["stdout"] = result.stdout_text;
  object["stderr"] = result.stderr_text;
  object["startedAt"] = result.started_at;
  object["finishedAt"] = result.finished_at;
  object["args"] = result.args;
  return object;
}

nlohmann::ordered_json to_ordered_json(const SyncExecutionResult& result) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["executionId"] = result.execution_id;
  object["assetName"] = result.asset_name;
  object["syncType"] = sync_type_text(result.sync_type);
  // Starts as an explicit array so that a sync without stages gives [] and not null.
  nlohmann::ordered_json stages = nlohmann::ordered_json::array();
  for (const StageResult& stage : result.stages) stages.push_back(to_ordered_json(stage));
  // Moved, as the array holds every stage's full captured output.
  object["stages"] = std::move(stages);
  object["success"] = result.success;
  return object;
}

std::expected<std::string, platform::json::Error> write_compact(const StageResult& result) {
  return platform::json::write_compact(to_ordered_json(result));
}

std::expected<std::string, platform::json::Error> write_compact(const SyncExecutionResult& result) {
  return platform::json::write_compact(to_ordered_json(result));
}

}  // namespace vesk::runtime::sync
