/*
 * Flattens an asset's drift entries into one list of conditions and renders that list as JSON, as
 * text or as a dynamic value. Both renderings take a condition's members from its own serialize.
 * The text of a whole result is joined by hand from the texts of its conditions, because passing
 * them through a JSON object would lose the repeated "name".
 */
#include "runtime/evaluate/dry_run.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/json/json_writer.h"

namespace vesk::runtime::evaluate {

namespace json = platform::json;

DryRunResult dry_run_asset(std::string_view asset_name,
                           std::span<const compile::ResolvedOnDriftEntry> on_drift) {
  DryRunResult result{.asset_name = std::string(asset_name)};
  for (const compile::ResolvedOnDriftEntry& entry : on_drift) {
    for (const kind::DesiredCondition& condition : entry.conditions) {
      result.conditions.push_back(DryRunCondition{condition.name(), condition});
    }
  }
  return result;
}

std::expected<std::string, json::Error> write_compact(const DryRunCondition& condition) {
  // A JSON object cannot hold a key twice, so the leading "name" is written as text in front of
  // the condition's own object.
  auto name = json::write_compact(nlohmann::ordered_json(condition.name));
  if (!name) return name;
  nlohmann::ordered_json members = nlohmann::ordered_json::object();
  condition.condition.serialize(members);
  auto body = json::write_compact(members);
  if (!body) return body;
  std::string text = "{\"name\":" + *name;
  // An object without members is written as "{}", two characters, and then needs no comma. A body
  // of {"type":"SQL"} is longer, so name "c" gives {"name":"c","type":"SQL"}, the copy starting at
  // index 1 to skip the body's opening brace.
  if (body->size() > 2) text += ',';
  text.append(*body, 1);  // the members and the closing brace
  return text;
}

nlohmann::json to_json_value(const DryRunResult& result) {
  nlohmann::json conditions = nlohmann::json::array();
  for (const DryRunCondition& condition : result.conditions) {
    nlohmann::ordered_json members = nlohmann::ordered_json::object();
    condition.condition.serialize(members);
    // Parentheses are needed here: braces could wrap the converted object in a one-element array.
    nlohmann::json value(members);
    value["name"] = condition.name;
    conditions.push_back(std::move(value));
  }
  return nlohmann::json{{"assetName", result.asset_name}, {"conditions", std::move(conditions)}};
}

std::expected<std::string, json::Error> write_compact(const DryRunResult& result) {
  auto name = json::write_compact(nlohmann::ordered_json(result.asset_name));
  if (!name) return name;
  std::string text = "{\"assetName\":" + *name + ",\"conditions\":[";
  for (std::size_t i = 0; i < result.conditions.size(); ++i) {
    auto condition = write_compact(result.conditions[i]);
    if (!condition) return condition;
    if (i > 0) text += ',';
    text += *condition;
  }
  text += "]}";
  return text;
}

}  // namespace vesk::runtime::evaluate
