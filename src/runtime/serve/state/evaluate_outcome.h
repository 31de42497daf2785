#pragma once

#include <expected>
#include <string>

#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/evaluate/evaluate_error.h"

namespace vesk::runtime::serve::state {

// What one evaluation task of a controller returns, next to its asset's name.
struct EvaluateOutcome {
  std::expected<evaluate::AssetEvalResult, evaluate::EvaluateError> result;
  std::string started_at;   // UTC timestamp text: when the task got its connection slot
  std::string finished_at;  // UTC timestamp text: when the evaluation and its cache writes ended
};

}  // namespace vesk::runtime::serve::state
