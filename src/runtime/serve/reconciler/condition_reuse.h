#pragma once

#include <optional>

#include "platform/time/clock.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/duration/duration.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/evaluate/evaluate_asset.h"
#include "runtime/kind/desired_condition.h"
#include "runtime/storage/condition_cache.h"

namespace vesk::runtime::serve::reconciler {

// How long a result of `condition` may be reused: its own evaluateCacheTtl, else the asset's;
// nullopt (never reused) with neither.
std::optional<duration::Duration> cache_lifetime(const kind::DesiredCondition& condition,
                                                 const compile::CompiledAsset& asset);

// The stored results of the asset's conditions that are still within their lifetime, by
// condition name: the entries that `cache` holds under the asset's name whose "cached_at" reads
// as RFC 3339 and lies at most `now` and strictly less than the condition's lifetime before it
// (`clock` is read once). Conditions without a lifetime, entries without a condition, unreadable
// times and times in the future are passed over; a cache that cannot be read gives nothing. Never
// fails, logs nothing.
evaluate::CachedResults resolve_cached_conditions(const compile::CompiledAsset& asset,
                                                  const storage::ConditionCache& cache,
                                                  const platform::time::Clock& clock);

// Stores the results of `result` that were evaluated now, each under its condition name with the
// current time as "cached_at" (`clock` is read once); the conditions whose results were taken
// from `reused` keep their stored entry and time untouched, so a reused result expires at the end
// of the lifetime it began with and is then evaluated again. `result` holds one result per
// condition of the asset, in order. Nothing evaluated, nothing written. A failed write is only
// logged: WARN "failed to write condition cache" with the fields `asset` and `error`. True when
// something was written (or its write tried).
bool update_condition_cache(const compile::CompiledAsset& asset,
                            const evaluate::AssetEvalResult& result,
                            const evaluate::CachedResults& reused,
                            const storage::ConditionCache& cache,
                            const platform::time::Clock& clock);

}  // namespace vesk::runtime::serve::reconciler
