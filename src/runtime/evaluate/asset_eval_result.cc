/*
 * Converts evaluation results to JSON and back. Writing goes through templates that nest status in
 * condition in asset, instantiated for both nlohmann JSON types so that the two forms hold the
 * same fields. The text writers use the ordered form, so the order of assignments in the templates
 * is the key order of the output. Reading mirrors that nesting with yaml::Value readers, which
 * parse_asset_eval_result applies to JSON text. Key names are spelled out on both sides and must
 * change together.
 */
#include "runtime/evaluate/asset_eval_result.h"

#include <utility>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

namespace vesk::runtime::evaluate {
namespace {

namespace json = platform::json;
namespace yaml = platform::yaml;

// The order matters: read_condition_status takes position 0 as ready and treats the other as
// drifted. The names must match the states that status_object writes.
constexpr std::string_view status_states[] = {"ready", "drifted"};

template <class Json>
Json status_object(const ConditionStatus& status) {
  Json object = Json::object();
  // Only a drifted status carries a reason; anything else is written as {"state": "ready"}.
  if (const auto* drifted = std::get_if<ConditionStatus::Drifted>(&status.variant)) {
    object["state"] = "drifted";
    object["reason"] = drifted->reason;
  } else {
    object["state"] = "ready";
  }
  return object;
}

template <class Json>
Json condition_object(const ConditionResult& result) {
  Json object = Json::object();
  object["conditionName"] = result.condition_name;
  object["conditionType"] = result.condition_type;
  object["status"] = status_object<Json>(result.status);
  return object;
}

template <class Json>
Json asset_object(const AssetEvalResult& result) {
  Json object = Json::object();
  object["assetName"] = result.asset_name;
  object["ready"] = result.ready;
  // Starts as an explicit array, so an asset without conditions writes [] rather than null, the
  // value of a default-constructed Json.
  Json conditions = Json::array();
  for (const ConditionResult& condition : result.conditions) {
    conditions.push_back(condition_object<Json>(condition));
  }
  object["conditions"] = std::move(conditions);
  // Without an id the key is left out instead of written as null; the reader declares it optional
  // to match.
  if (result.evaluation_id) object["evaluationId"] = *result.evaluation_id;
  return object;
}

}  // namespace

nlohmann::ordered_json to_ordered_json(const ConditionStatus& status) {
  return status_object<nlohmann::ordered_json>(status);
}

nlohmann::ordered_json to_ordered_json(const ConditionResult& result) {
  return condition_object<nlohmann::ordered_json>(result);
}

nlohmann::ordered_json to_ordered_json(const AssetEvalResult& result) {
  return asset_object<nlohmann::ordered_json>(result);
}

// This and the two overloads below return nlohmann::json, which sorts keys by name, so text dumped
// from it can order keys differently from write_compact.
nlohmann::json to_json_value(const ConditionStatus& status) {
  return status_object<nlohmann::json>(status);
}

nlohmann::json to_json_value(const ConditionResult& result) {
  return condition_object<nlohmann::json>(result);
}

nlohmann::json to_json_value(const AssetEvalResult& result) {
  return asset_object<nlohmann::json>(result);
}

// All the text writers go through to_ordered_json, so compact and pretty output share one key
// order. An error of the JSON writer passes up unchanged.
std::expected<std::string, json::Error> write_compact(const ConditionStatus& status) {
  return json::write_compact(to_ordered_json(status));
}
std::expected<std::string, json::Error> write_compact(const ConditionResult& result) {
  return json::write_compact(to_ordered_json(result));
}
std::expected<std::string, json::Error> write_compact(const AssetEvalResult& result) {
  return json::write_compact(to_ordered_json(result));
}
std::expected<std::string, json::Error> write_pretty(const ConditionStatus& status) {
  return json::write_pretty(to_ordered_json(status));
}
std::expected<std::string, json::Error> write_pretty(const ConditionResult& result) {
  return json::write_pretty(to_ordered_json(result));
}
std::expected<std::string, json::Error> write_pretty(const AssetEvalResult& result) {
  return json::write_pretty(to_ordered_json(result));
}

yaml::Read<ConditionStatus> read_condition_status(const yaml::Value& value) {
  auto tagged = yaml::read_tagged(value, {.expected = "internally tagged enum ConditionStatus",
                                          .tag = "state",
                                          .variants = status_states,
                                          .accept_sequence = true});
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  // A ready status has nothing more to read; whatever else its object holds is ignored.
  if (tagged->variant == 0) return ConditionStatus{ConditionStatus::Ready{}};
  // Only a drifted status gets here. The reason lands in this local, while the call below reports
  // just success or failure.
  ConditionStatus::Drifted drifted;
  auto status =
      yaml::read_record(tagged->body, "struct variant ConditionStatus::Drifted",
                        {yaml::required("reason", drifted.reason, yaml::read_string)}, true);
  if (!status) return std::unexpected(std::move(status.error()));
  return ConditionStatus{std::move(drifted)};
}

yaml::Read<ConditionResult> read_condition_result(const yaml::Value& value) {
  // Filled field by field through the record description; on failure the partly filled result is
  // dropped and only the error returned.
  ConditionResult result;
  auto status = yaml::read_record(
      value, "struct ConditionResult",
      {
          yaml::required("conditionName", result.condition_name, yaml::read_string),
          yaml::required("conditionType", result.condition_type, yaml::read_string),
          yaml::required("status", result.status, read_condition_status),
      },
      true);
  if (!status) return std::unexpected(std::move(status.error()));
  return result;
}

yaml::Read<AssetEvalResult> read_asset_eval_result(const yaml::Value& value) {
  AssetEvalResult result;
  // Everything but the evaluation id is required, in line with asset_object, which writes those
  // keys even when the list is empty. The lambda gives read_list the one-argument shape of the
  // other field readers.
  auto status = yaml::read_record(
      value, "struct AssetEvalResult",
      {
          yaml::required("assetName", result.asset_name, yaml::read_string),
          yaml::required("ready", result.ready, yaml::read_bool),
          yaml::required(
              "conditions", result.conditions,
              [](const yaml::Value& list) { return yaml::read_list(list, read_condition_result); }),
          yaml::optional("evaluationId", result.evaluation_id, yaml::read_string),
      },
      true);
  if (!status) return std::unexpected(std::move(status.error()));
  return result;
}

// JSON text passes through the same reader as a YAML value, so both obey the same field rules.
std::expected<AssetEvalResult, json::Error> parse_asset_eval_result(std::string_view text) {
  return json::read_text(text, read_asset_eval_result);
}

}  // namespace vesk::runtime::evaluate
