/*
 * Converts a suspension record to JSON and back. Both text writers go through to_ordered_json, so
 * the pretty and compact forms hold the same members in the same order. Parsing passes
 * read_suspended_info to json::read_text, which keeps the rules on required and optional fields in
 * one place.
 */
#include "runtime/storage/suspended_info.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

namespace vesk::runtime::storage {
namespace {

namespace json = platform::json;
namespace yaml = platform::yaml;

}  // namespace

nlohmann::ordered_json to_ordered_json(const SuspendedInfo& info) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so the order of these assignments is the order in the
  // text; plain nlohmann::json would sort the keys and put "execution_id" before "reason".
  object["asset_name"] = info.asset_name;
  object["reason"] = info.reason;
  object["suspended_at"] = info.suspended_at;
  // Presence is tested, not content: an id that is set but empty is still written, as "".
  if (info.execution_id) object["execution_id"] = *info.execution_id;
  return object;
}

std::expected<std::string, json::Error> write_pretty(const SuspendedInfo& info) {
  return json::write_pretty(to_ordered_json(info));
}

std::expected<std::string, json::Error> write_compact(const SuspendedInfo& info) {
  return json::write_compact(to_ordered_json(info));
}

yaml::Read<SuspendedInfo> read_suspended_info(const yaml::Value& value) {
  SuspendedInfo info;
  auto status =
      yaml::read_record(value, "struct SuspendedInfo",
                        {
                            yaml::required("asset_name", info.asset_name, yaml::read_string),
                            yaml::required("reason", info.reason, yaml::read_string),
                            yaml::required("suspended_at", info.suspended_at, yaml::read_string),
                            yaml::optional("execution_id", info.execution_id, yaml::read_string),
                        });
  // A failed read may leave info partly filled, so only the error is returned.
  if (!status) return std::unexpected(std::move(status.error()));
  return info;
}

std::expected<SuspendedInfo, json::Error> parse_suspended_info(std::string_view text) {
  return json::read_text(text, read_suspended_info);
}

}  // namespace vesk::runtime::storage
