#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.h"
#include "runtime/compile/resolved_on_drift_entry.h"
#include "runtime/kind/desired_condition.h"

namespace vesk::runtime::evaluate {

// One condition that an evaluation would check: its name and a full copy of it.
struct DryRunCondition {
  std::string name;
  kind::DesiredCondition condition;

  bool operator==(const DryRunCondition&) const = default;
};

// The conditions that an evaluation of one asset would check, in evaluation order.
struct DryRunResult {
  std::string asset_name;
  std::vector<DryRunCondition> conditions{};

  bool operator==(const DryRunResult&) const = default;
};

// Lists every condition of every entry, the entries in order and each entry's conditions in
// order. Touches no warehouse, starts no process, cannot fail.
DryRunResult dry_run_asset(std::string_view asset_name,
                           std::span<const compile::ResolvedOnDriftEntry> on_drift);

// Compact JSON text. A condition is one object: "name", then the condition's own members as its
// flattened writer gives them ("type", then the variant's fields, which start with "name"
// again), so "name" stands twice with the same value; a reader of the text keeps one.
//   {"assetName":"a","conditions":[{"name":"c","type":"SQL","name":"c","query":"select 1",
//    "interval":null,"evaluateCacheTtl":null}]}
// Fails only on text that is not valid UTF-8 (`platform::json::Error::Write`).
std::expected<std::string, platform::json::Error> write_compact(const DryRunCondition& condition);
std::expected<std::string, platform::json::Error> write_compact(const DryRunResult& result);

// The same as a dynamic value, whose members are sorted by key, so a condition's "name" stands
// once among its own members: {"assetName","conditions":[{"evaluateCacheTtl","interval","name",
// "query","type"}]}.
nlohmann::json to_json_value(const DryRunResult& result);

}  // namespace vesk::runtime::evaluate
