#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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
  std::vector<ConditionResult> conditions;  // in the order they were evaluated
  // Set only when the evaluation was written to the evaluation log.
  std::optional<std::string> evaluation_id;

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

// JSON text in declaration order: compact (no whitespace) or pretty (two-space indentation, the
// form of cache files), without a final newline. Fails only on text that is not valid UTF-8,
// with a message that quotes none of it.
std::expected<std::string, std::string> write_compact(const ConditionStatus& status);
std::expected<std::string, std::string> write_compact(const ConditionResult& result);
std::expected<std::string, std::string> write_compact(const AssetEvalResult& result);
std::expected<std::string, std::string> write_pretty(const ConditionStatus& status);
std::expected<std::string, std::string> write_pretty(const ConditionResult& result);
std::expected<std::string, std::string> write_pretty(const AssetEvalResult& result);

}  // namespace vesk::runtime::evaluate
