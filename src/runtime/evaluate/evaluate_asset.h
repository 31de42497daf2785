#pragma once

#include <expected>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/task/runtime.h"
#include "platform/time/clock.h"
#include "runtime/compile/resolved_on_drift_entry.h"
#include "runtime/duration/duration.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/evaluate/evaluate_condition.h"
#include "runtime/evaluate/evaluate_error.h"
#include "runtime/evaluate/evaluate_log.h"

namespace vesk::runtime::evaluate {

// Condition results that may stand in for an evaluation, by condition name.
using CachedResults = std::unordered_map<std::string, ConditionResult>;

// Evaluates the conditions of every entry of `on_drift`, the entries in order and each entry's
// conditions in order, one finished before the next begins. A condition whose name `cached`
// holds is not evaluated: a copy of the cached result stands in its place, exactly as stored
// (debug event "using cached condition result (TTL valid)" with the fields "asset" and
// "condition"). Every other condition goes through evaluate_condition with `default_timeout`.
//
// The first error, a time-out included, ends the walk: the results gathered so far are dropped,
// later conditions are not started, and the error is returned. Otherwise the result has
// `asset_name`, the condition results in order, `ready` true exactly when each of them is Ready
// (true for none) and no evaluation id. Writes nothing.
//
// `connection` (null when the asset has none) is shared with queries that a time limit abandons;
// `runtime` runs them (see evaluate_condition). Blocks the calling thread. A stop requested
// through `stop` abandons the running condition and ends the walk with Cancelled; no condition
// starts once it has come.
std::expected<AssetEvalResult, EvaluateError> evaluate_conditions(
    platform::task::Runtime& runtime, std::string_view asset_name,
    std::span<const compile::ResolvedOnDriftEntry> on_drift, const SharedConnection& connection,
    const duration::Duration& default_timeout, const CachedResults& cached,
    const platform::time::Clock& clock = platform::time::system_clock(), std::stop_token stop = {});

// Evaluates every condition afresh (evaluate_conditions with nothing cached). Without a log
// store the result has no evaluation id and nothing is written. With one (borrowed for the call),
// a finished evaluation gets a new id from platform::id::generate_uuid, is written with the log's
// record_evaluation (the start time, noted before the first condition, and the finish time, both
// RFC 3339 in UTC), and the returned result carries the id; a failed write is the Log error and
// the result is dropped. A failed evaluation writes nothing.
std::expected<AssetEvalResult, EvaluateError> evaluate_asset(
    platform::task::Runtime& runtime, std::string_view asset_name,
    std::span<const compile::ResolvedOnDriftEntry> on_drift, const SharedConnection& connection,
    const duration::Duration& default_timeout, EvaluateLog* log_store,
    const platform::time::Clock& clock = platform::time::system_clock());

}  // namespace vesk::runtime::evaluate
