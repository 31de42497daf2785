#include "interface/ls/ls_output.h"

#include <string>
#include <utility>

namespace vesk::interface::ls {
namespace {

using Json = nlohmann::ordered_json;

Json asset_json(const LsAsset& asset) {
  Json json = Json::object();
  json["name"] = asset.name;
  if (!asset.labels.empty()) {
    Json labels = Json::object();
    for (const auto& [key, value] : asset.labels) labels[key] = value;  // the map's byte order
    json["labels"] = std::move(labels);
  }
  if (!asset.upstreams.empty()) json["upstreams"] = asset.upstreams;
  json["autoSync"] = asset.auto_sync;
  Json on_drift = Json::array();
  for (const LsOnDriftEntry& entry : asset.on_drift) {
    Json item = Json::object();
    item["conditions"] = entry.conditions;
    item["sync"] = entry.sync;
    on_drift.push_back(std::move(item));
  }
  json["onDrift"] = std::move(on_drift);
  return json;
}

Json name_json(const std::string& name) {
  Json json = Json::object();
  json["name"] = name;
  return json;
}

}  // namespace

nlohmann::ordered_json to_json(const LsOutput& output) {
  Json assets = Json::array();
  for (const LsAsset& asset : output.assets) assets.push_back(asset_json(asset));
  Json connections = Json::array();
  for (const LsConnection& connection : output.connections) {
    connections.push_back(name_json(connection.name));
  }
  Json conditions = Json::array();
  for (const LsConditions& row : output.conditions) {
    Json json = name_json(row.name);
    json["conditionNames"] = row.condition_names;
    conditions.push_back(std::move(json));
  }
  Json syncs = Json::array();
  for (const LsSync& sync : output.syncs) syncs.push_back(name_json(sync.name));

  Json json = Json::object();
  json["assets"] = std::move(assets);
  json["connections"] = std::move(connections);
  json["conditions"] = std::move(conditions);
  json["syncs"] = std::move(syncs);
  return json;
}

}  // namespace vesk::interface::ls
