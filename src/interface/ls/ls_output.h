#pragma once

#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/json/json_error.h"

// What the resource listing answers: the compiled assets of a target and the connections,
// Conditions and Sync resources they use. Names sort by bytes.
namespace vesk::interface::ls {

struct LsOnDriftEntry {
  std::string conditions;  // the name of the entry's Conditions resource
  std::string sync;        // the name of the entry's Sync resource

  bool operator==(const LsOnDriftEntry&) const = default;
};

struct LsAsset {
  std::string name;  // the compiled file's name without ".yaml", not the name inside the file
  std::map<std::string, std::string> labels{};
  std::vector<std::string> upstreams{};  // in the file's order
  bool auto_sync = true;
  std::vector<LsOnDriftEntry> on_drift{};  // in the file's order

  bool operator==(const LsAsset&) const = default;
};

struct LsConnection {
  std::string name;

  bool operator==(const LsConnection&) const = default;
};

struct LsConditions {
  std::string name;
  std::vector<std::string> condition_names;  // the names of the resource's conditions, in order

  bool operator==(const LsConditions&) const = default;
};

struct LsSync {
  std::string name;

  bool operator==(const LsSync&) const = default;
};

// One list per kind; a kind that was not asked for has an empty list.
struct LsOutput {
  std::vector<LsAsset> assets;            // by asset name
  std::vector<LsConnection> connections;  // sorted, each name once
  std::vector<LsConditions> conditions;   // sorted, each name once
  std::vector<LsSync> syncs;              // sorted, each name once

  bool operator==(const LsOutput&) const = default;
};

// The JSON form, members in this order: {"assets", "connections", "conditions", "syncs"}, all
// four always present. An asset is {"name", "labels" (only when it has labels, keys sorted),
// "upstreams" (only when not empty), "autoSync", "onDrift" (always)}; an onDrift entry
// {"conditions", "sync"}; a connection or sync {"name"}; a conditions row {"name",
// "conditionNames" (always)}.
nlohmann::ordered_json to_json(const LsOutput& output);

// The compact text of to_json(output), byte for byte, written straight from the rows: the
// listing of a large target never holds its JSON tree (each row would take several times its
// own memory there). Fails as platform::json::write_compact does, on a text that is not UTF-8.
std::expected<std::string, platform::json::Error> write_compact_json(const LsOutput& output);

}  // namespace vesk::interface::ls
