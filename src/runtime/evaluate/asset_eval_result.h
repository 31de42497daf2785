#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json/json_error.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"

namespace vesk::runtime::evaluate {

// The outcome of one condition.
struct ConditionStatus {
  struct Ready {
    bool operator==(const Ready&) const = default;
  };
  struct Drifted {
    std::string reason;
    bool operator==(const Drifted&) const = default;
  };
  std::variant<Ready, Drifted> variant;

  bool is_ready() const { return std::holds_alternative<Ready>(variant); }
  bool operator==(const ConditionStatus&) const = default;
};

struct ConditionResult {
  std::string condition_name;  // the condition's `name`
  // "SQL", "Freshness" or "Command" as evaluation writes it; any text when read back
  std::string condition_type;
  ConditionStatus status;

  bool operator==(const ConditionResult&) const = default;
};

// The outcome of evaluating one asset.
struct AssetEvalResult {
  std::string asset_name;
  // True when every condition is ready (an empty list included), as evaluation builds it; a
  // stored value is kept as read, never recomputed.
  bool ready = true;
  std::vector<ConditionResult> conditions{};  // in the order they were evaluated
  // Set only when the evaluation was written to the evaluation log.
  std::optional<std::string> evaluation_id{};

  bool operator==(const AssetEvalResult&) const = default;
};

// JSON objects with members in declaration order:
//   status:    {"state":"ready"} or {"state":"drifted","reason":...}
//   condition: {"conditionName":...,"conditionType":...,"status":{...}}
//   asset:     {"assetName":...,"ready":...,"conditions":[...],"evaluationId":...}
// "evaluationId" is left out when absent, never written as null.
nlohmann::ordered_json to_ordered_json(const ConditionStatus& status);
nlohmann::ordered_json to_ordered_json(const ConditionResult& result);
nlohmann::ordered_json to_ordered_json(const AssetEvalResult& result);

// The same objects as dynamic values, whose members are sorted by key (a drifted status lists
// "reason" before "state").
nlohmann::json to_json_value(const ConditionStatus& status);
nlohmann::json to_json_value(const ConditionResult& result);
nlohmann::json to_json_value(const AssetEvalResult& result);

// JSON text in declaration order: compact (no whitespace) or pretty (two-space indentation, the
// form of cache files), without a final newline. Fails only on text that is not valid UTF-8
// (`platform::json::Error::Write`, quoting none of it).
std::expected<std::string, platform::json::Error> write_compact(const ConditionStatus& status);
std::expected<std::string, platform::json::Error> write_compact(const ConditionResult& result);
std::expected<std::string, platform::json::Error> write_compact(const AssetEvalResult& result);
std::expected<std::string, platform::json::Error> write_pretty(const ConditionStatus& status);
std::expected<std::string, platform::json::Error> write_pretty(const ConditionResult& result);
std::expected<std::string, platform::json::Error> write_pretty(const AssetEvalResult& result);

// Record readers over a document tree (for records that hold these), with the typed reader's
// messages. Members may come in any order, unknown ones are skipped, a member given twice is
// "duplicate field `{}`", and an array of the members' values in declaration order stands for
// the object (a status: the state first).
//   status:    "state" must be exactly "ready" or "drifted" ("unknown variant `{}`, expected
//              `ready` or `drifted`"); "drifted" requires a text "reason"; "ready" ignores every
//              other member, "reason" included.
//   condition: "conditionName", "conditionType" (any text) and "status" required.
//   asset:     "assetName", "ready" and "conditions" required; "evaluationId" absent or null
//              reads as absent. "ready" is kept as stored, never recomputed.
platform::yaml::Read<ConditionStatus> read_condition_status(const platform::yaml::Value& value);
platform::yaml::Read<ConditionResult> read_condition_result(const platform::yaml::Value& value);
platform::yaml::Read<AssetEvalResult> read_asset_eval_result(const platform::yaml::Value& value);

// A result read from JSON text; record messages end with " at line {} column {}".
std::expected<AssetEvalResult, platform::json::Error> parse_asset_eval_result(
    std::string_view text);

}  // namespace vesk::runtime::evaluate
