#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/evaluate/asset_eval_result.h"

namespace vesk::runtime::log {

// The nine text values of one `evaluate_logs` row, in column order.
struct EvaluateLogEntry {
  std::string evaluation_id;
  std::string condition_name;
  std::string asset_name;
  std::string condition_type;
  std::string started_at;
  std::string finished_at;
  std::string result;  // "Ready" or "Drifted"
  std::string detail;  // the drift reason; empty for a ready condition
  std::string date;    // the day of `started_at`, YYYY-MM-DD

  bool operator==(const EvaluateLogEntry&) const = default;
};

// One entry per condition result, in the result's order, all sharing the evaluation id, both
// timestamps and `date`.
std::vector<EvaluateLogEntry> evaluate_log_entries(std::string_view evaluation_id,
                                                   const evaluate::AssetEvalResult& result,
                                                   std::string_view started_at,
                                                   std::string_view finished_at,
                                                   std::string_view date);

}  // namespace vesk::runtime::log
