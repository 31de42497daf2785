/*
 * Turns a log row into a JSON object and that object into text. The compact writer uses the same
 * object builder, so both forms carry the same keys and nulls.
 */
#include "runtime/log/sync_log_entry.h"

#include "platform/json/json_writer.h"

namespace vesk::runtime::log {
namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  // The null pointer becomes JSON null, which keeps a missing exit code distinct from an exit code
  // of 0.
  if (!value) return nullptr;
  return *value;
}

}  // namespace

nlohmann::ordered_json to_ordered_json(const SyncLogEntry& entry) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["executionId"] = entry.execution_id;
  object["stage"] = entry.stage;
  object["assetName"] = entry.asset_name;
  object["syncType"] = entry.sync_type;
  object["startedAt"] = entry.started_at;
  object["finishedAt"] = entry.finished_at;
  object["exitCode"] = or_null(entry.exit_code);
  object["stdoutPath"] = or_null(entry.stdout_path);
  object["stderrPath"] = or_null(entry.stderr_path);
  object["date"] = entry.date;
  return object;
}

std::expected<std::string, platform::json::Error> write_compact(const SyncLogEntry& entry) {
  return platform::json::write_compact(to_ordered_json(entry));
}

}  // namespace vesk::runtime::log
