#include "runtime/evaluate/asset_eval_result.h"

namespace vesk::runtime::evaluate {
namespace {

// JSON text of a value; indent -1 for compact. nlohmann's dump throws on one input only, a string
// that is not UTF-8; that comes back as an error whose message keeps the bytes out.
std::expected<std::string, std::string> dump(const nlohmann::ordered_json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::ordered_json::type_error&) {
    return std::unexpected(std::string("text is not valid UTF-8"));
  }
}

template <class Json>
Json status_object(const ConditionStatus& status) {
  Json object = Json::object();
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

}  // namespace

nlohmann::ordered_json to_ordered_json(const ConditionStatus& status) {
  return status_object<nlohmann::ordered_json>(status);
}

nlohmann::ordered_json to_ordered_json(const ConditionResult& result) {
  return condition_object<nlohmann::ordered_json>(result);
}

nlohmann::ordered_json to_ordered_json(const AssetEvalResult& result) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["assetName"] = result.asset_name;
  object["ready"] = result.ready;
  nlohmann::ordered_json conditions = nlohmann::ordered_json::array();
  for (const ConditionResult& condition : result.conditions) {
    conditions.push_back(to_ordered_json(condition));
  }
  object["conditions"] = std::move(conditions);
  if (result.evaluation_id) object["evaluationId"] = *result.evaluation_id;
  return object;
}

nlohmann::json to_json_value(const ConditionStatus& status) {
  return status_object<nlohmann::json>(status);
}

nlohmann::json to_json_value(const ConditionResult& result) {
  return condition_object<nlohmann::json>(result);
}

std::expected<std::string, std::string> write_compact(const ConditionStatus& status) {
  return dump(to_ordered_json(status), -1);
}
std::expected<std::string, std::string> write_compact(const ConditionResult& result) {
  return dump(to_ordered_json(result), -1);
}
std::expected<std::string, std::string> write_compact(const AssetEvalResult& result) {
  return dump(to_ordered_json(result), -1);
}
std::expected<std::string, std::string> write_pretty(const ConditionStatus& status) {
  return dump(to_ordered_json(status), 2);
}
std::expected<std::string, std::string> write_pretty(const ConditionResult& result) {
  return dump(to_ordered_json(result), 2);
}
std::expected<std::string, std::string> write_pretty(const AssetEvalResult& result) {
  return dump(to_ordered_json(result), 2);
}

}  // namespace vesk::runtime::evaluate
