#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "runtime/evaluate/asset_eval_result.h"

namespace vesk::runtime::evaluate {

// Where evaluate_asset records a finished evaluation: the evaluation log of the log store.
class EvaluateLog {
 public:
  virtual ~EvaluateLog() = default;

  // Records every condition result of `result` under `evaluation_id`, with the start and finish
  // times as RFC 3339 texts, all or nothing.
  virtual std::expected<void, std::string> write_evaluate_log(std::string_view evaluation_id,
                                                              const AssetEvalResult& result,
                                                              std::string_view started_at,
                                                              std::string_view finished_at) = 0;
};

}  // namespace vesk::runtime::evaluate
