#pragma once

#include <expected>
#include <string_view>

#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/evaluate/evaluate_log_error.h"

namespace vesk::runtime::evaluate {

// Where evaluate_asset records a finished evaluation: the evaluation log. The log store
// (`log::LogStore`) implements it; tests use their own.
class EvaluateLog {
 public:
  virtual ~EvaluateLog() = default;

  // Records every condition result of `result` under `evaluation_id`, with the start and finish
  // times as RFC 3339 texts, all or nothing.
  virtual std::expected<void, EvaluateLogError> record_evaluation(std::string_view evaluation_id,
                                                                  const AssetEvalResult& result,
                                                                  std::string_view started_at,
                                                                  std::string_view finished_at) = 0;

 protected:
  EvaluateLog() = default;
  EvaluateLog(const EvaluateLog&) = default;
  EvaluateLog& operator=(const EvaluateLog&) = default;
};

}  // namespace vesk::runtime::evaluate
