/*
 * Evaluates an asset over its connection and stores the outcome as a cache file. The steps run in
 * a fixed line: open, evaluate, cache, return. Either of the first two can end the call with an
 * error, whereas a cache failure is only logged.
 */
#include "runtime/sync/evaluate_and_cache.h"

#include <string_view>
#include <utility>

#include "platform/log/logger.h"
#include "runtime/evaluate/asset_connection.h"
#include "runtime/evaluate/evaluate_asset.h"
#include "runtime/evaluate/evaluate_condition.h"
#include "runtime/storage/local/local_cache.h"

namespace vesk::runtime::sync {
namespace {

namespace logging = platform::log;

constexpr std::string_view log_target = "vesk_core::runtime::sync";

}  // namespace

std::expected<evaluate::AssetEvalResult, SyncError> evaluate_and_cache(
    platform::task::Runtime& runtime, const compile::CompiledAsset& asset,
    const duration::Duration& default_timeout,
    const std::optional<std::filesystem::path>& cache_dir, const Connector& connect) {
  auto connection =
      evaluate::open_asset_connection(asset, default_timeout.as_nanoseconds(), connect);
  if (!connection) {
    // The underlying error is kept as text only: a caller can tell the failing step by the
    // SyncError case, but no longer the original error's type.
    return std::unexpected(SyncError{SyncError::ConnectionFailed{connection.error().to_string()}});
  }
  auto result = evaluate::evaluate_asset(runtime, asset.name(), asset.spec.on_drift, *connection,
                                         default_timeout, /*log=*/nullptr);
  if (!result) return std::unexpected(SyncError{SyncError::Evaluate{result.error().to_string()}});
  // Has to come before the return, which moves the result out. Only a successful evaluation gets
  // here, so a failed one leaves an earlier cache file as it was.
  write_eval_cache(cache_dir, *result);
  return std::move(*result);
}

void write_eval_cache(const std::optional<std::filesystem::path>& cache_dir,
                      const evaluate::AssetEvalResult& result) {
  if (!cache_dir) return;
  auto written = storage::local::LocalCache(*cache_dir).write(result);
  if (!written) {
    logging::warn(log_target, "failed to write evaluation to cache", {{"error", written.error()}});
  }
}

}  // namespace vesk::runtime::sync
