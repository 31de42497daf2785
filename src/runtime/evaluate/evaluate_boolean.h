#pragma once

#include <expected>
#include <nlohmann/json.hpp>

#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/evaluate/evaluate_error.h"

namespace vesk::runtime::evaluate {

// The status that an SQL condition's value stands for: JSON true, or a text of exactly "true" in
// any ASCII letter case, is Ready; JSON false, or a text of exactly "false" in any case, is
// Drifted "condition returned false". Anything else (null, numbers, 0 and 1 included, other texts,
// blanks around "true" included, arrays, objects) fails with UnexpectedQueryResult "SQL condition
// must return a scalar boolean (true/false), got: {}", the value as compact JSON.
std::expected<ConditionStatus, EvaluateError> evaluate_boolean(nlohmann::json value);

// The value as compact JSON text for a message; text that is not UTF-8 is shown with U+FFFD in
// place of the bad bytes rather than refused.
std::string compact_json_for_message(const nlohmann::json& value);

}  // namespace vesk::runtime::evaluate
