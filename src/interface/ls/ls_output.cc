#include "interface/ls/ls_output.h"

#include <cstddef>
#include <string>
#include <utility>

namespace vesk::interface::ls {
namespace {

using Json = nlohmann::ordered_json;

// An ordered object keeps its members in a vector whose entries are copied, not moved, when it
// grows (their keys are const), nested values and all: room for every member is made up front.
Json object_with_room(std::size_t members) {
  Json json = Json::object();
  json.get_ref<Json::object_t&>().reserve(members);
  return json;
}

Json asset_json(const LsAsset& asset) {
  Json json = object_with_room(5);
  json["name"] = asset.name;
  if (!asset.labels.empty()) {
    Json labels = object_with_room(asset.labels.size());
    for (const auto& [key, value] : asset.labels) labels[key] = value;  // the map's byte order
    json["labels"] = std::move(labels);
  }
  if (!asset.upstreams.empty()) json["upstreams"] = asset.upstreams;
  json["autoSync"] = asset.auto_sync;
  Json on_drift = Json::array();
  for (const LsOnDriftEntry& entry : asset.on_drift) {
    Json item = object_with_room(2);
    item["conditions"] = entry.conditions;
    item["sync"] = entry.sync;
    on_drift.push_back(std::move(item));
  }
  json["onDrift"] = std::move(on_drift);
  return json;
}

Json name_json(const std::string& name) {
  Json json = object_with_room(2);
  json["name"] = name;
  return json;
}

}  // namespace

nlohmann::ordered_json to_json(const LsOutput& output) {
  Json assets = Json::array();
  assets.get_ref<Json::array_t&>().reserve(output.assets.size());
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

  Json json = object_with_room(4);
  json["assets"] = std::move(assets);
  json["connections"] = std::move(connections);
  json["conditions"] = std::move(conditions);
  json["syncs"] = std::move(syncs);
  return json;
}

}  // namespace vesk::interface::ls
