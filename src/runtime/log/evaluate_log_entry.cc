/*
 * Flattens the evaluation of one asset into log rows, repeating the values shared by the
 * evaluation in each row; a result without conditions gives an empty list.
 */
#include "runtime/log/evaluate_log_entry.h"

#include <variant>

namespace vesk::runtime::log {

std::vector<EvaluateLogEntry> evaluate_log_entries(std::string_view evaluation_id,
                                                   const evaluate::AssetEvalResult& result,
                                                   std::string_view started_at,
                                                   std::string_view finished_at,
                                                   std::string_view date) {
  std::vector<EvaluateLogEntry> entries;
  entries.reserve(result.conditions.size());
  for (const evaluate::ConditionResult& condition : result.conditions) {
    // Null for any status other than Drifted, which is then logged as "Ready" with an empty
    // detail. The pointer refers into `result` and is used only within this iteration.
    const auto* drifted =
        std::get_if<evaluate::ConditionStatus::Drifted>(&condition.status.variant);
    // Texts are copied, so the entries stay valid after the arguments are gone.
    entries.push_back(EvaluateLogEntry{
        .evaluation_id = std::string(evaluation_id),
        .condition_name = condition.condition_name,
        .asset_name = result.asset_name,
        .condition_type = condition.condition_type,
        .started_at = std::string(started_at),
        .finished_at = std::string(finished_at),
        .result = drifted ? "Drifted" : "Ready",
        .detail = drifted ? drifted->reason : std::string(),
        .date = std::string(date),
    });
  }
  return entries;
}

}  // namespace vesk::runtime::log
