#include "runtime/serve/reconciler/evaluate_task.h"

#include <utility>

#include "platform/task/task_error.h"
#include "platform/time/format_time.h"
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

}  // namespace

void spawn_evaluate(platform::task::TaskSet<state::EvaluateCompletion>& tasks,
                    const TaskContext& context, EvaluateTaskInputs inputs) {
  std::string asset = inputs.asset;
  // The task owns copies of everything it uses: an abandoned task may outlive the controller.
  tasks.spawn_blocking(
      *context.runtime,
      [context, inputs = std::move(inputs)](std::stop_token stop) {
        return state::EvaluateCompletion{inputs.asset,
                                         run_evaluate_task(context, inputs, std::move(stop))};
      },
      [asset = std::move(asset)](const platform::task::JoinError& error) {
        return state::EvaluateCompletion{asset, state::TaskFailure{error.to_string()}};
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
  state::EvaluateOutcome outcome{.result = cancelled()};
  outcome.started_at = platform::time::format_utc_timestamp(context.clock->now());
  outcome.result = evaluate_and_cache(context, inputs.asset, *inputs.compiled, inputs.cache_dir,
                                      inputs.default_timeout, inputs.after_sync, std::move(stop));
  outcome.finished_at = platform::time::format_utc_timestamp(context.clock->now());
  return outcome;
}

std::expected<evaluate::AssetEvalResult, EvaluateError> evaluate_and_cache(
    const TaskContext& context, std::string_view asset_name, const compile::CompiledAsset& asset,
    const std::optional<std::filesystem::path>& cache_dir,
    const duration::Duration& default_timeout, bool after_sync, std::stop_token stop) {
  evaluate::SharedConnection connection;
  if (asset.connection) {
    auto opened = asset.connection->connect(default_timeout.as_nanoseconds());
    if (!opened) {
      return std::unexpected(
          EvaluateError{EvaluateError::ConnectionFailed{std::move(opened.error())}});
    }
    connection = std::move(*opened);
  }

  const std::filesystem::path shared_dir = context.state_dir / "cache" / "evaluate";
  const std::filesystem::path evaluation_dir = cache_dir.value_or(shared_dir);
  const platform::os::Flush flush =
      context.cache_flusher ? platform::os::Flush::by_caller : platform::os::Flush::before_rename;
  const storage::local::LocalConditionCache condition_cache(shared_dir, flush);
  const storage::local::LocalCache evaluation_cache(evaluation_dir, flush);

  evaluate::CachedResults reused;
  if (!after_sync) reused = resolve_cached_conditions(asset, condition_cache, *context.clock);
  auto result =
      evaluate::evaluate_conditions(*context.runtime, asset_name, asset.spec.on_drift, connection,
                                    default_timeout, reused, *context.clock, stop);
  if (!result) return std::unexpected(std::move(result.error()));
  // Past this point nothing waits: once begun, the writes run to their end.
  if (stop.stop_requested()) return cancelled();

  if (auto written = evaluation_cache.write(*result); !written) {
    return std::unexpected(EvaluateError{EvaluateError::CacheFailed{written.error().to_string()}});
  }
  update_condition_cache(asset, *result, reused, condition_cache, *context.clock);
  if (context.cache_flusher) {
    context.cache_flusher->written(evaluation_dir);
    if (evaluation_dir != shared_dir) context.cache_flusher->written(shared_dir);
  }
  return result;
}

}  // namespace vesk::runtime::serve::reconciler
