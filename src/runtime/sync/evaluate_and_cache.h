#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "platform/task/runtime.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/duration/duration.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/sync/connector.h"
#include "runtime/sync/sync_error.h"

namespace vesk::runtime::sync {

// Evaluates every condition of the compiled asset afresh: opens its connection through `connect`
// with `default_timeout` when it has one (closed again before the call returns), then
// evaluate::evaluate_asset with the asset's name and on-drift list, and, when `cache_dir` is
// given, writes the result to the evaluation cache there (write_eval_cache). The evaluation is
// not logged, so the result carries no evaluation id.
//
// A connection that does not open is SyncError::ConnectionFailed with the connection error's text
// ("connection error: {}"), and nothing is evaluated. A failed evaluation is SyncError::Evaluate
// with the evaluation error's text ("evaluate error: {}"), and nothing is cached. A cache file that
// cannot be written changes nothing of the result. Blocks the calling thread, which must not be
// one of `runtime`'s workers for short work.
std::expected<evaluate::AssetEvalResult, SyncError> evaluate_and_cache(
    platform::task::Runtime& runtime, const compile::CompiledAsset& asset,
    const duration::Duration& default_timeout,
    const std::optional<std::filesystem::path>& cache_dir,
    const Connector& connect = connect_resolved);

// Writes `result` as its asset's evaluation cache file in `cache_dir` (storage::local::LocalCache:
// "{asset}.json", pretty JSON, the directory created when missing). Without a directory it does
// nothing. A failure is only logged: warning "failed to write evaluation to cache" with the field
// "error".
void write_eval_cache(const std::optional<std::filesystem::path>& cache_dir,
                      const evaluate::AssetEvalResult& result);

}  // namespace vesk::runtime::sync
