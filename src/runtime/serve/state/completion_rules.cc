// The completion rules of ServeState: what an ended evaluation or sync changes, backoff and
// suspension.
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/log/logger.h"
#include "platform/time/format_time.h"
#include "runtime/serve/state/serve_state.h"
#include "runtime/storage/suspended_info.h"

namespace vesk::runtime::serve::state {
namespace {

namespace log = platform::log;

// The third consecutive failed sync suspends the asset, and so does every later one.
constexpr std::uint32_t failures_before_suspension = 3;

std::size_t ready_conditions(const evaluate::AssetEvalResult& result) {
  return static_cast<std::size_t>(
      std::count_if(result.conditions.begin(), result.conditions.end(),
                    [](const evaluate::ConditionResult& c) { return c.status.is_ready(); }));
}

}  // namespace

// Frees the asset's slot, checks for a degradation, then lifts a suspension or asks for a sync. An
// evaluation that failed takes the same path as one that is not ready, with a count of 0.
std::optional<SuspendedEvent> ServeState::on_evaluate_complete(
    const EvaluateCompletion& completion) {
  const std::string& name = completion.asset;
  bool ready = false;
  std::size_t count = 0;
  const auto* outcome = std::get_if<EvaluateOutcome>(&completion.end);
  if (outcome != nullptr && outcome->result) {
    ready = outcome->result->ready;
    count = ready_conditions(*outcome->result);
    log::info(log_target, "evaluated", {{"asset", name}, {"ready", ready}});
  } else {
    const std::string error = outcome != nullptr ? outcome->result.error().to_string()
                                                 : std::get<TaskFailure>(completion.end).message;
    log::error(log_target, "evaluation failed", {{"asset", name}, {"error", error}});
  }

  in_flight_.erase(name);
  scheduler_.reschedule(name);

  // Only the first evaluation to end after a sync is compared with the one before the sync.
  std::optional<SuspendedEvent> event;
  // erase tests and clears the mark in one step, so a later evaluation is not compared until
  // another sync has ended.
  const bool after_sync = post_sync_.erase(name) > 0;
  const auto previous = ready_counts_.find(name);
  // With 3 conditions ready before the sync and 2 after it, the reason ends in "3 → 2". An equal
  // or higher count passes, and so does an asset without an earlier count.
  if (after_sync && previous != ready_counts_.end() && count < previous->second) {
    std::string reason =
        fmt::format("degradation after sync: ready conditions {} → {}", previous->second, count);
    suspend_asset(name, reason, std::nullopt);
    event = SuspendedEvent{name, std::move(reason)};
  }
  // Must follow the comparison, because it overwrites the count that previous points to.
  ready_counts_.insert_or_assign(name, count);

  if (ready) {
    try_auto_unsuspend(name);
  } else {
    request_sync(name);
  }

  // An asset without an entry starts as not ready, so its first Ready result counts as a change.
  // Dependents are asked to sync only on the step from not ready to ready: Ready twice in a row
  // reaches them once.
  bool& known_ready = readiness_[name];
  const bool became_ready = ready && !known_ready;
  known_ready = ready;
  if (became_ready) request_dependent_syncs(name);
  return event;
}

void ServeState::request_dependent_syncs(const std::string& name) {
  const auto dependents = downstream_.find(name);
  if (dependents == downstream_.end()) return;
  // These views point into the strings of downstream_, which must stay unchanged until the second
  // loop has logged them.
  std::vector<std::string_view> propagated;
  // request_sync comes first in the condition, so it is called for a dependent whose sync is
  // running as well.
  for (const std::string& dependent : dependents->second) {
    // A dependent whose sync runs is reported too, although nothing new was queued for it.
    if (request_sync(dependent) || syncing_.contains(dependent)) propagated.push_back(dependent);
  }
  for (const std::string_view dependent : propagated) {
    log::debug(log_target, "propagating to downstream", {{"downstream", dependent}});
  }
}

// Frees the asset's sync slot, updates its failure count and queues the evaluation that judges the
// sync. A sync that ran but reports success as false is logged as completed, yet counts as a
// failure like an error or a failed task.
std::optional<SuspendedEvent> ServeState::on_sync_complete(const SyncCompletion& completion) {
  const std::string& name = completion.asset;
  const auto* result = std::get_if<sync::SyncExecutionResult>(&completion.end);
  if (result != nullptr) {
    log::info(log_target, "sync completed", {{"asset", name}, {"success", result->success}});
  } else {
    const auto* error = std::get_if<sync::SyncError>(&completion.end);
    const std::string text =
        error != nullptr ? error->to_string() : std::get<TaskFailure>(completion.end).message;
    log::error(log_target, "sync failed", {{"asset", name}, {"error", text}});
  }

  syncing_.erase(name);

  std::optional<SuspendedEvent> event;
  if (result != nullptr && result->success) {
    guardrail_.record_sync_success(name);
  } else {
    const std::uint32_t failures = guardrail_.record_sync_failure(name);
    // Failures 1 and 2 return no event; the third suspends with "3 consecutive sync failures".
    if (failures >= failures_before_suspension) {
      std::string reason = fmt::format("{} consecutive sync failures", failures);
      // Only a sync that returned a result has an execution id to store.
      const std::optional<std::string> execution_id =
          result != nullptr ? std::optional(result->execution_id) : std::nullopt;
      suspend_asset(name, reason, execution_id);
      event = SuspendedEvent{name, std::move(reason)};
    }
  }

  // Every finished sync, successful or not, is followed by an evaluation that reuses nothing.
  post_sync_.insert(name);
  // The mark set above makes on_evaluate_complete compare the next evaluation to end with the last
  // stored ready count.
  eval_queue_.enqueue(name);
  return event;
}

// A failed write is only logged, and the callers return their event regardless, so the suspension
// is still notified.
void ServeState::suspend_asset(const std::string& name, const std::string& reason,
                               const std::optional<std::string>& execution_id) {
  const storage::SuspendedInfo info{
      .asset_name = name,
      .reason = reason,
      .suspended_at = platform::time::format_utc_timestamp(utc_.now()),
      .execution_id = execution_id,
  };
  if (auto written = suspended_store_->write(info); !written) {
    log::warn(log_target, "failed to write suspended flag",
              {{"asset", name}, {"error", written.error()}});
  }
}

void ServeState::try_auto_unsuspend(const std::string& name) {
  const auto exists = suspended_store_->exists(name);
  // A failed lookup is handled like a missing flag: nothing changes, and the next Ready evaluation
  // tries again.
  if (!exists || !*exists) return;
  if (auto removed = suspended_store_->remove(name); !removed) {
    log::warn(log_target, "failed to remove suspended flag",
              {{"asset", name}, {"error", removed.error()}});
    // Leaves before the success is recorded, so the failure count is not touched while the flag is
    // still stored.
    return;
  }
  log::info(log_target, "asset is Ready, auto-unsuspending", {{"asset", name}});
  // No sync has run here; a success is recorded so that failures from before the suspension do not
  // count toward the next one.
  guardrail_.record_sync_success(name);
}

}  // namespace vesk::runtime::serve::state
