/*
 * Reaches an asset's verdict by walking its conditions one at a time, taking each result from the
 * cache or from evaluate_condition, and then reducing them to one ready flag. evaluate_asset runs
 * the same walk with an empty cache between two clock readings and, given a log store, records the
 * outcome.
 */
#include "runtime/evaluate/evaluate_asset.h"

#include <utility>
#include <vector>

#include "platform/id/generate_uuid.h"
#include "platform/log/logger.h"
#include "platform/time/format_time.h"

namespace vesk::runtime::evaluate {
namespace {

namespace log = platform::log;

constexpr std::string_view log_target = "vesk_core::runtime::evaluate";

}  // namespace

std::expected<AssetEvalResult, EvaluateError> evaluate_conditions(
    platform::task::Runtime& runtime, std::string_view asset_name,
    std::span<const compile::ResolvedOnDriftEntry> on_drift, const SharedConnection& connection,
    const duration::Duration& default_timeout, const CachedResults& cached,
    const platform::time::Clock& clock, std::stop_token stop) {
  AssetEvalResult result{.asset_name = std::string(asset_name)};
  for (const compile::ResolvedOnDriftEntry& entry : on_drift) {
    for (const kind::DesiredCondition& condition : entry.conditions) {
      const std::string& name = condition.name();
      // The lookup goes by name alone and checks neither age nor content, so the map must hold
      // only results that are still valid. Conditions that share a name across entries all take
      // the same cached result.
      if (auto hit = cached.find(name); hit != cached.end()) {
        log::debug(log_target, "using cached condition result (TTL valid)",
                   {{"asset", asset_name}, {"condition", name}});
        result.conditions.push_back(hit->second);
        continue;
      }
      auto evaluated = evaluate_condition(runtime, condition, asset_name, connection,
                                          default_timeout, clock, stop);
      if (!evaluated) return std::unexpected(std::move(evaluated.error()));
      result.conditions.push_back(std::move(*evaluated));
    }
  }
  // The flag starts true and is only ever lowered, so Ready, Drifted, Ready ends as false. A drift
  // does not stop the walk above, which keeps the list complete, and a cached drift counts like a
  // fresh one.
  for (const ConditionResult& condition : result.conditions) {
    if (!condition.status.is_ready()) result.ready = false;
  }
  return result;
}

std::expected<AssetEvalResult, EvaluateError> evaluate_asset(
    platform::task::Runtime& runtime, std::string_view asset_name,
    std::span<const compile::ResolvedOnDriftEntry> on_drift, const SharedConnection& connection,
    const duration::Duration& default_timeout, EvaluateLog* log_store,
    const platform::time::Clock& clock) {
  const platform::time::SysTime started_at = clock.now();
  // No stop token is passed, so this walk cannot end with Cancelled.
  auto result = evaluate_conditions(runtime, asset_name, on_drift, connection, default_timeout,
                                    CachedResults{}, clock);
  if (!result || log_store == nullptr) return result;

  std::string evaluation_id = platform::id::generate_uuid(clock);
  const platform::time::SysTime finished_at = clock.now();
  auto written = log_store->record_evaluation(evaluation_id, *result,
                                              platform::time::format_utc_timestamp(started_at),
                                              platform::time::format_utc_timestamp(finished_at));
  if (!written)
    return std::unexpected(EvaluateError{EvaluateError::Log{std::move(written.error())}});
  // Set only after the write succeeded; the log received the id as its own argument, beside a
  // result whose evaluation_id was still empty.
  result->evaluation_id = std::move(evaluation_id);
  return result;
}

}  // namespace vesk::runtime::evaluate
