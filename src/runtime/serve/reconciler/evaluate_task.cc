#include "runtime/serve/reconciler/evaluate_task.h"

#include <utility>

#include "platform/task/task_error.h"
#include "platform/time/format_time.h"
#include "runtime/config/state_layout.h"
#include "runtime/evaluate/asset_connection.h"
#include "runtime/evaluate/evaluate_asset.h"
#include "runtime/evaluate/evaluate_condition.h"
#include "runtime/serve/reconciler/condition_reuse.h"
#include "runtime/storage/local/local_cache.h"
#include "runtime/storage/local/local_condition_cache.h"

namespace vesk::runtime::serve::reconciler {
namespace {

using evaluate::EvaluateError;

std::unexpected<EvaluateError> cancelled() {
  return std::unexpected(EvaluateError{EvaluateError::Cancelled{}});
}

// Steps 4 to 7 of evaluate_and_cache, with the connection opened and the reusable results read.
std::expected<evaluate::AssetEvalResult, EvaluateError> evaluate_with(
    const TaskContext& context, std::string_view asset_name, const compile::CompiledAsset& asset,
    const EvaluationCaches& caches, const evaluate::SharedConnection& connection,
    const duration::Duration& default_timeout, const evaluate::CachedResults& reused,
    std::stop_token stop) {
  auto result =
      evaluate::evaluate_conditions(*context.runtime, asset_name, asset.spec.on_drift, connection,
                                    default_timeout, reused, *context.clock, stop);
  if (!result) return std::unexpected(std::move(result.error()));
  // Past this point nothing waits: once begun, the writes run to their end.
  if (stop.stop_requested()) return cancelled();

  auto written = caches.evaluations.write_if_changed(*result);
  if (!written) {
    return std::unexpected(EvaluateError{EvaluateError::CacheFailed{written.error().to_string()}});
  }
  const bool conditions_written =
      update_condition_cache(asset, *result, reused, caches.conditions, *context.clock);
  // Only a directory with a file replaced has anything to force to the disk.
  if (context.cache_flusher) {
    if (*written) context.cache_flusher->written(caches.evaluation_dir);
    if (conditions_written) context.cache_flusher->written(caches.shared_dir);
  }
  return result;
}

// Whether every condition of the asset may have its result reused, the evaluation waits for
// nothing else (no connection to open, no permit to take) and does not follow a sync.
bool may_reuse_all(const EvaluateTaskInputs& inputs) {
  const compile::CompiledAsset& asset = *inputs.compiled;
  if (inputs.after_sync || inputs.semaphore || asset.connection) return false;
  for (const compile::ResolvedOnDriftEntry& entry : asset.spec.on_drift) {
    for (const kind::DesiredCondition& condition : entry.conditions) {
      if (!cache_lifetime(condition, asset)) return false;
    }
  }
  return true;
}

// The caches the controller made for `inputs`, else ones made in `own` for this evaluation alone.
const EvaluationCaches& caches_of(const TaskContext& context, const EvaluateTaskInputs& inputs,
                                  std::optional<EvaluationCaches>& own) {
  return inputs.caches ? *inputs.caches : own.emplace(context, inputs.cache_dir);
}

// With a flusher the cache files are left to it; without, each is forced before its rename.
platform::os::Flush flush_of(const TaskContext& context) {
  return context.cache_flusher ? platform::os::Flush::by_caller
                               : platform::os::Flush::before_rename;
}

bool covers_all(const compile::CompiledAsset& asset, const evaluate::CachedResults& reused) {
  for (const compile::ResolvedOnDriftEntry& entry : asset.spec.on_drift) {
    for (const kind::DesiredCondition& condition : entry.conditions) {
      if (!reused.contains(condition.name())) return false;
    }
  }
  return true;
}

state::EvaluateCompletion task_failure(const std::string& asset,
                                       const platform::task::JoinError& error) {
  return state::EvaluateCompletion{asset, state::TaskFailure{error.to_string()}};
}

// The evaluation of `inputs` done on the calling thread when the condition cache holds a result
// for each of its conditions (see may_reuse_all): no process, query or wait, only the cache
// files. True when it was done and its outcome added to `tasks`.
bool evaluate_here(platform::task::TaskSet<state::EvaluateCompletion>& tasks,
                   const TaskContext& context, const EvaluateTaskInputs& inputs) {
  if (!may_reuse_all(inputs)) return false;
  const compile::CompiledAsset& asset = *inputs.compiled;
  state::EvaluateOutcome outcome{
      .result = cancelled(),
      .started_at = platform::time::format_utc_timestamp(context.clock->now()),
      .finished_at = {}};
  std::optional<EvaluationCaches> own_caches;
  const EvaluationCaches& caches = caches_of(context, inputs, own_caches);
  const evaluate::CachedResults reused =
      resolve_cached_conditions(asset, caches.conditions, *context.clock);
  if (!covers_all(asset, reused)) return false;
  tasks.run_here(
      [&](std::stop_token stop) {
        outcome.result = evaluate_with(context, inputs.asset, asset, caches, {},
                                       inputs.default_timeout, reused, std::move(stop));
        outcome.finished_at = platform::time::format_utc_timestamp(context.clock->now());
        return state::EvaluateCompletion{inputs.asset, std::move(outcome)};
      },
      [&](const platform::task::JoinError& error) { return task_failure(inputs.asset, error); });
  return true;
}

// Steps 1 and 3 to 7 of evaluate_and_cache, with the caches made.
std::expected<evaluate::AssetEvalResult, EvaluateError> evaluate_and_cache_in(
    const TaskContext& context, std::string_view asset_name, const compile::CompiledAsset& asset,
    const EvaluationCaches& caches, const duration::Duration& default_timeout, bool after_sync,
    std::stop_token stop) {
  auto connection = evaluate::open_asset_connection(asset, default_timeout.as_nanoseconds());
  if (!connection) {
    return std::unexpected(
        EvaluateError{EvaluateError::ConnectionFailed{std::move(connection.error())}});
  }
  evaluate::CachedResults reused;
  if (!after_sync) reused = resolve_cached_conditions(asset, caches.conditions, *context.clock);
  return evaluate_with(context, asset_name, asset, caches, *connection, default_timeout, reused,
                       std::move(stop));
}

}  // namespace

EvaluationCaches::EvaluationCaches(const TaskContext& context,
                                   const std::optional<std::filesystem::path>& cache_dir)
    : shared_dir(context.state_dir / config::evaluation_cache_dir),
      evaluation_dir(cache_dir.value_or(shared_dir)),
      memos(context.cache_memos),
      conditions(shared_dir, flush_of(context), memos ? &memos->conditions : nullptr),
      evaluations(evaluation_dir, flush_of(context), memos ? &memos->evaluations : nullptr) {}

void spawn_evaluate(platform::task::TaskSet<state::EvaluateCompletion>& tasks,
                    const TaskContext& context, EvaluateTaskInputs inputs) {
  if (evaluate_here(tasks, context, inputs)) return;
  std::string asset = inputs.asset;
  // The task owns copies of everything it uses: an abandoned task may outlive the controller.
  tasks.spawn_blocking(
      *context.runtime,
      [context, inputs = std::move(inputs)](std::stop_token stop) {
        return state::EvaluateCompletion{inputs.asset,
                                         run_evaluate_task(context, inputs, std::move(stop))};
      },
      [asset = std::move(asset)](const platform::task::JoinError& error) {
        return task_failure(asset, error);
      });
}

state::EvaluateOutcome run_evaluate_task(const TaskContext& context,
                                         const EvaluateTaskInputs& inputs, std::stop_token stop) {
  std::optional<platform::task::Semaphore::Permit> permit;
  if (inputs.semaphore) {
    platform::task::Semaphore semaphore = *inputs.semaphore;  // a copy shares the permits
    permit = semaphore.acquire(stop);
    if (!permit) return state::EvaluateOutcome{cancelled(), {}, {}};
  }
  state::EvaluateOutcome outcome{
      .result = cancelled(),
      .started_at = platform::time::format_utc_timestamp(context.clock->now()),
      .finished_at = {}};
  std::optional<EvaluationCaches> own_caches;
  outcome.result = evaluate_and_cache_in(
      context, inputs.asset, *inputs.compiled, caches_of(context, inputs, own_caches),
      inputs.default_timeout, inputs.after_sync, std::move(stop));
  outcome.finished_at = platform::time::format_utc_timestamp(context.clock->now());
  return outcome;
}

std::expected<evaluate::AssetEvalResult, EvaluateError> evaluate_and_cache(
    const TaskContext& context, std::string_view asset_name, const compile::CompiledAsset& asset,
    const std::optional<std::filesystem::path>& cache_dir,
    const duration::Duration& default_timeout, bool after_sync, std::stop_token stop) {
  const EvaluationCaches caches(context, cache_dir);
  return evaluate_and_cache_in(context, asset_name, asset, caches, default_timeout, after_sync,
                               std::move(stop));
}

}  // namespace vesk::runtime::serve::reconciler
