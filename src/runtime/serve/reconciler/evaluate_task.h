#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/task/semaphore.h"
#include "platform/task/task_set.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/duration/duration.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/evaluate/evaluate_error.h"
#include "runtime/serve/reconciler/task_context.h"
#include "runtime/serve/state/completion.h"
#include "runtime/serve/state/evaluate_outcome.h"
#include "runtime/storage/local/local_cache.h"
#include "runtime/storage/local/local_condition_cache.h"

// Serve's evaluation task: one evaluation of one asset, apart from its controller.
//
// A controller starts one with spawn_evaluate into its set of evaluation tasks, and takes the
// set's results with join_next (or try_join_next after its Wakeup rang):
//   - an EvaluateCompletion with the asset's name and its EvaluateOutcome: the evaluation's result
//     or the EvaluateError that ended it, with its start and end times;
//   - an EvaluateCompletion with the asset's name and a TaskFailure when the task threw or could
//     not be started (the failure's text is the join error's), so that the completion rules free
//     the asset's slot;
//   - JoinError::Cancelled for a task that was aborted: nothing to apply.
// Aborting the task (TaskSet::abort_all, or dropping the set, as the controller does at shutdown)
// abandons it: a wait for the connection's permit ends, the running condition is abandoned (a
// query told to stop, a command's child left to run to its end and be reaped), the permit is
// given back, the connection closed, and no cache is written once the stop has come.
namespace vesk::runtime::serve::reconciler {

// The two caches of an evaluation: the condition cache in "cache/evaluate" of the context's state
// directory, the evaluation cache in `cache_dir`, else in that same directory. With the context's
// flusher, their files are left to it to force to the disk; with its memos, unchanged files are
// not read again. Built once for all the evaluations of a controller: the paths and the two
// caches would otherwise be made again for each.
struct EvaluationCaches {
  EvaluationCaches(const TaskContext& context,
                   const std::optional<std::filesystem::path>& cache_dir);

  std::filesystem::path shared_dir;
  std::filesystem::path evaluation_dir;
  std::shared_ptr<CacheMemos> memos;  // kept alive for the two caches below; may be null
  storage::local::LocalConditionCache conditions;
  storage::local::LocalCache evaluations;
};

// What the controller hands an evaluation task.
struct EvaluateTaskInputs {
  std::string asset;
  // The asset's compiled asset, parsed when serve started; never null.
  std::shared_ptr<const compile::CompiledAsset> compiled;
  // The evaluation cache directory; none: the condition cache's directory.
  std::optional<std::filesystem::path> cache_dir{};
  duration::Duration default_timeout;  // the project file's `defaultTimeout`
  // A copy of the semaphore of the asset's connection, when that connection has a limit: one
  // permit is held for the whole task.
  std::optional<platform::task::Semaphore> semaphore{};
  bool after_sync = false;  // the evaluation that follows a sync of the asset: nothing is reused
  // The caches of `cache_dir` and the task's context, when the controller made them already;
  // null: the task makes its own.
  std::shared_ptr<const EvaluationCaches> caches{};
};

// Starts the evaluation task of `inputs` in `tasks`, on the pool for blocking calls of
// `context.runtime` (see above for what it yields). An evaluation with nothing to wait for (no
// connection, no semaphore, not after a sync, and the condition cache holding a result still
// within its lifetime for every condition) is done at once on the calling thread instead, the
// same steps with the same rows and files, and joins `tasks` as a task that has already finished.
void spawn_evaluate(platform::task::TaskSet<state::EvaluateCompletion>& tasks,
                    const TaskContext& context, EvaluateTaskInputs inputs);

// The task's body: waits for a permit when the task has a semaphore, notes `started_at`, runs
// evaluate_and_cache, notes `finished_at` (both read from `context.clock` as RFC 3339 UTC text)
// and gives the permit back. A stop while it waits for the permit gives the outcome Cancelled
// with no times.
state::EvaluateOutcome run_evaluate_task(const TaskContext& context,
                                         const EvaluateTaskInputs& inputs, std::stop_token stop);

// One evaluation of `asset`, in this order; the first failure ends it:
//  1. open its connection, when it has one, with `default_timeout` (ConnectionFailed); opened for
//     every evaluation, closed when the call ends;
//  2. the condition cache is storage::local::LocalConditionCache over "cache/evaluate" of
//     `context.state_dir`, whatever backend the project names; the evaluation cache a LocalCache
//     over `cache_dir`, else that same directory;
//  3. unless `after_sync`, the reusable results (resolve_cached_conditions);
//  4. evaluate::evaluate_conditions with `asset_name`, the asset's onDrift entries, the
//     connection, `default_timeout` and the reusable results (its errors, Cancelled included);
//  5. once a stop has come, Cancelled, and nothing is written;
//  6. the result written to the evaluation cache unless its file holds the same already
//     (LocalCache::write_if_changed; CacheFailed with the storage error's text, and the condition
//     cache is then left alone);
//  7. update_condition_cache with the reused results; its failure is only logged.
// With `context.cache_flusher` the cache files are left to it to force to the disk (both
// directories are handed to it after the writes); without, each is forced before it replaces the
// old one.
// The result carries no evaluation id. Blocks the calling thread, which must not be one of the
// runtime's workers for short work.
std::expected<evaluate::AssetEvalResult, evaluate::EvaluateError> evaluate_and_cache(
    const TaskContext& context, std::string_view asset_name, const compile::CompiledAsset& asset,
    const std::optional<std::filesystem::path>& cache_dir,
    const duration::Duration& default_timeout, bool after_sync, std::stop_token stop = {});

}  // namespace vesk::runtime::serve::reconciler
