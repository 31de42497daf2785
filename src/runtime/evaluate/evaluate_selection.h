#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/atomic_file.h"
#include "platform/task/runtime.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/compile/load_compiled.h"
#include "runtime/duration/duration.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/evaluate/evaluate_condition.h"
#include "runtime/evaluate/evaluate_error.h"

// A selection of assets evaluated at once, within each connection's limit and an overall one:
// each asset prepared, evaluated and its result stored. One asset's conditions: evaluate_asset.h.
namespace vesk::runtime::evaluate {

// One selected asset ready to be evaluated: its compiled file read and its connection open.
struct PreparedAsset {
  std::string name;  // the selection's name: the compiled file's stem
  runtime::compile::CompiledAsset asset;
  // Null for an asset without a connection. Shared with queries that a time limit abandons.
  runtime::evaluate::SharedConnection connection;
};

// Reads a compiled file (ParseCompiledAsset with the YAML reader's message) and opens the asset's
// connection with `default_timeout` standing in for a timeout it does not set (ConnectionFailed).
std::expected<PreparedAsset, EvaluateError> prepare_asset(
    const runtime::compile::CompiledAssetFile& file, std::chrono::nanoseconds default_timeout);

// Where evaluations keep their results: the evaluation cache's files ("{asset}.json" in the cache
// directory) in production. Safe to call from several threads at once. Failures are CacheFailed
// with the storage error's text.
class ResultStore {
 public:
  virtual ~ResultStore() = default;
  // Stores `result`, forced to the disk now or left for flush() as `flush` says.
  virtual std::expected<void, EvaluateError> write(const AssetEvalResult& result,
                                                   platform::os::Flush flush) const = 0;
  // Forces the results written with Flush::by_caller to the disk.
  virtual std::expected<void, EvaluateError> flush() const = 0;
};

// Evaluates one prepared asset afresh on the calling thread (no log store), then, when `store`
// is given, stores the result there (its error then fails the call; the result is dropped),
// forced to the disk as `flush` says. The evaluator's own errors come back unchanged.
std::expected<runtime::evaluate::AssetEvalResult, EvaluateError> evaluate_prepared(
    platform::task::Runtime& runtime, const PreparedAsset& prepared,
    const runtime::duration::Duration& default_timeout, const ResultStore* store,
    platform::os::Flush flush);

// How many assets may be evaluated at once, whatever their connections allow. An evaluation
// occupies a thread of the runtime's pool for blocking calls and, while a query or command runs
// under a time limit, a second one; at most half the pool is therefore given to evaluations, so
// that their queries always find a thread.
inline constexpr std::size_t default_max_running =
    platform::task::RuntimeOptions{}.max_blocking_threads / 2;

// Evaluates the selection, each item in selection order being a prepared asset or the error that
// preparing it gave, and answers (selection name, result) pairs sorted by name in byte order
// (stable).
//
// Each asset is evaluated by evaluate_prepared in a task of its own on `runtime`'s pool for
// blocking calls, all of them at the same time except where a limit holds them back:
// - a connection's own limit: assets whose connections share the key of their
//   warehouse::concurrency_limit (a file-backed database: its file, however its path is written;
//   else the connection's name) run at most as many at once as the limit of the first of them,
//   so one evaluate call never runs two queries at once against a database that allows one;
// - `max_running` evaluations in all.
// Held-back assets wait on this thread, not on the pool, and start in selection order.
//
// The results that the call stores in `store` (when given) reach the disk together, once, before
// it returns; a flush that fails fails the call with its error, unless it failed already.
//
// Failures: the error of the first failing asset in selection order, whichever failed first in
// time; "task join error: {}" (Serialization) for a task that ended without a result. Once an
// asset has failed, no asset after it in selection order is started; assets still running when
// the answer is known are left to finish on the runtime (their cache files may still be written,
// each then forced to the disk by its task) and their results dropped. Blocks the calling thread,
// which must not be one of `runtime`'s.
std::expected<std::vector<std::pair<std::string, runtime::evaluate::AssetEvalResult>>,
              EvaluateError>
evaluate_assets(platform::task::Runtime& runtime,
                std::vector<std::expected<PreparedAsset, EvaluateError>> selection,
                const std::shared_ptr<const ResultStore>& store,
                const runtime::duration::Duration& default_timeout,
                std::size_t max_running = default_max_running);

}  // namespace vesk::runtime::evaluate
