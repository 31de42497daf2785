/*
 * Builds the answer's JSON from the inside out: records become objects, the objects an array under
 * "assets", and the whole one line of text. ordered_json keeps insertion order, so the order of
 * the assignments below is the order of keys in the output.
 */
#include "runtime/status/status_result.h"

#include "platform/json/json_writer.h"

namespace vesk::runtime::status {

nlohmann::ordered_json to_ordered_json(const AssetStatus& status) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["asset"] = status.asset;
  if (status.evaluation) object["evaluation"] = evaluate::to_ordered_json(*status.evaluation);
  // Tests presence, not length: an engaged but empty list would come out as "lastSync": [], which
  // the struct's rule forbids.
  if (status.last_sync) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const log::SyncLogEntry& entry : *status.last_sync) {
      rows.push_back(log::to_ordered_json(entry));
    }
    object["lastSync"] = std::move(rows);
  }
  if (status.suspended) object["suspended"] = storage::to_ordered_json(*status.suspended);
  return object;
}

nlohmann::ordered_json to_ordered_json(const StatusResult& result) {
  nlohmann::ordered_json assets = nlohmann::ordered_json::array();
  for (const AssetStatus& status : result.assets) assets.push_back(to_ordered_json(status));
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["assets"] = std::move(assets);
  return object;
}

std::expected<std::string, platform::json::Error> write_compact(const StatusResult& result) {
  return platform::json::write_compact(to_ordered_json(result));
}

}  // namespace vesk::runtime::status
