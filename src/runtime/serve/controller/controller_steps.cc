/*
 * Holds the steps a controller performs around its serve state: restoring and saving readiness,
 * starting evaluate and sync tasks, and applying what they finish with. The spawn functions ask
 * the state for names until it gives none, and the completion handlers feed each outcome back to
 * it. Logging and notifying sit beside this flow: their failures are at most warned about and do
 * not hold back the state update. At shutdown drain_sync_tasks takes over the remaining syncs and
 * writes their logs without touching the state.
 */
#include "runtime/serve/controller/controller_steps.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/id/generate_uuid.h"
#include "platform/log/logger.h"
#include "runtime/serve/controller/notifications.h"
#include "runtime/serve/reconciler/sync_task.h"
#include "runtime/sync/log_record.h"

namespace vesk::runtime::serve::controller {
namespace {

namespace logging = platform::log;

constexpr std::string_view log_target = "vesk_core::runtime::serve::controller";

// Returns a copy of the asset's semaphore, which shares its permits with the other copies; nothing
// means that the asset's connection has no limit to keep to.
std::optional<platform::task::Semaphore> semaphore_of(const ConnectionSemaphores& semaphores,
                                                      const std::string& name) {
  auto it = semaphores.find(name);
  if (it == semaphores.end()) return std::nullopt;
  return it->second;
}

// Takes the event by value so that its texts can be moved into the notification. It is empty when
// the completion suspended nothing.
void notify_suspension(std::optional<state::SuspendedEvent> suspended, const Reporting& reporting) {
  if (!suspended || !reporting.notifier) return;
  fire_notify(*reporting.runtime, reporting.notifier,
              notify::NotifyEvent{notify::NotifyEvent::Suspended{std::move(suspended->asset),
                                                                 std::move(suspended->reason)}});
}

void log_sync(log::LogWriter* log_writer, const std::string& asset,
              const sync::SyncExecutionResult& result) {
  // A result without stages has nothing to record and writes no row.
  if (log_writer == nullptr || result.stages.empty()) return;
  log_writer->submit(
      [record = sync::to_log_record(result)](log::LogStore& store) -> log::LogWriter::Result {
        auto written = store.write_sync_log(record);
        if (!written) return std::unexpected(std::move(written.error()));
        return {};
      },
      [asset](const log::LogError& error) {
        logging::warn(log_target, "failed to log sync", {{"asset", asset}, {"error", error}});
      });
}

}  // namespace

// Edges can name assets of the group that have no entry here, such as ones left out by the
// selection. Their readiness is wanted too, so both ends of every edge join the controller's own
// names.
std::unordered_set<std::string> readiness_names(std::span<const state::AssetEntry> own,
                                                std::span<const compile::graph::GraphEdge> edges) {
  std::unordered_set<std::string> names;
  for (const state::AssetEntry& entry : own) names.insert(entry.name);
  for (const compile::graph::GraphEdge& edge : edges) {
    names.insert(edge.from);
    names.insert(edge.to);
  }
  return names;
}

void restore_readiness(state::ServeState& state, const storage::ReadinessStore& store,
                       const std::unordered_set<std::string>& names) {
  restore_readiness(state, store.read_all(), names);
}

void restore_readiness(state::ServeState& state, const StoredReadiness& stored,
                       const std::unordered_set<std::string>& names) {
  // A store that cannot be read does not stop the controller: the state stays as it was and only a
  // warning is logged.
  if (!stored) {
    logging::warn(log_target, "failed to restore readiness, starting fresh",
                  {{"error", stored.error()}});
    return;
  }
  if (stored->empty()) return;
  storage::ReadinessMap taken;
  std::size_t ready = 0;
  for (const auto& [name, value] : *stored) {
    // Counted before the filter on names, so the number logged describes the whole store. With a
    // and c ready, b not ready and only a and b in `names`, two values are restored and the count
    // is 2, for a and c.
    ready += value ? 1 : 0;
    if (names.contains(name)) taken.emplace(name, value);
  }
  state.restore_readiness(taken);
  logging::info(log_target, "restored readiness from previous run", {{"count", ready}});
}

void persist_readiness(const state::ServeState& state, std::span<const state::AssetEntry> own,
                       const storage::ReadinessStore& store) {
  const storage::ReadinessMap all = state.readiness();
  // The state may also hold readiness for names taken from edges. Only the controller's own assets
  // are written, and an asset the state has no value for is left out rather than written as not
  // ready.
  storage::ReadinessMap mine;
  for (const state::AssetEntry& entry : own) {
    if (auto it = all.find(entry.name); it != all.end()) mine.emplace(*it);
  }
  if (auto written = store.write_all(mine); !written) {
    logging::warn(log_target, "failed to persist readiness", {{"error", written.error()}});
  }
}

void spawn_evaluates(state::ServeState& state, EvaluateTasks& tasks,
                     const EvaluateSpawning& spawning) {
  // The loop has no count of its own: it ends when the state gives no further name, so
  // next_spawnable must take account of the names it has already handed out and of the limit
  // passed in.
  while (auto name = state.next_spawnable(spawning.max_concurrency)) {
    auto compiled = spawning.assets->find(*name);
    // A name without a compiled asset starts no task, and the loop goes on to the next name.
    if (compiled == spawning.assets->end()) continue;
    spawning.spawn(tasks, *spawning.context,
                   reconciler::EvaluateTaskInputs{
                       .asset = *name,
                       .compiled = compiled->second,
                       .cache_dir = spawning.cache_dir,
                       .default_timeout = spawning.default_timeout,
                       .semaphore = semaphore_of(*spawning.semaphores, *name),
                       .after_sync = state.is_post_sync(*name),
                       .caches = spawning.caches,
                   });
  }
}

void spawn_syncs(state::ServeState& state, SyncTasks& tasks, const SyncSpawning& spawning) {
  // Runs like the loop in spawn_evaluates: the state decides how many syncs may start, and names
  // without a compiled asset are passed over before anything is logged.
  while (auto name = state.next_syncable(spawning.max_concurrency)) {
    auto compiled = spawning.assets->find(*name);
    if (compiled == spawning.assets->end()) continue;
    logging::info(log_target, "starting sync", {{"asset", *name}});
    reconciler::spawn_sync(tasks, *spawning.context,
                           reconciler::SyncTaskInputs{
                               .asset = *name,
                               .compiled = compiled->second,
                               .default_timeout = spawning.default_timeout,
                               .sync_lock = spawning.sync_lock,
                               .semaphore = semaphore_of(*spawning.semaphores, *name),
                               .lock_settings = spawning.lock_settings,
                               .notifier = spawning.notifier,
                           });
  }
}

void handle_evaluate_completion(state::ServeState& state, EvaluateTasks::Outcome finished,
                                const Reporting& reporting) {
  if (!finished) return;  // cancelled: nothing to apply
  state::EvaluateCompletion& completion = *finished;
  // Other ends of the task are neither logged nor notified here, but they still reach the state
  // below.
  if (auto* outcome = std::get_if<state::EvaluateOutcome>(&completion.end)) {
    if (outcome->result && reporting.log_writer != nullptr) {
      // A fresh id for the log: the result itself carries none. The times go with the row; the
      // completion rules below read the result alone.
      reporting.log_writer->submit(
          [id = platform::id::generate_uuid(*reporting.clock), result = *outcome->result,
           started_at = std::move(outcome->started_at),
           finished_at = std::move(outcome->finished_at)](log::LogStore& store) {
            return store.write_evaluate_log(id, result, started_at, finished_at);
          },
          [asset = completion.asset](const log::LogError& error) {
            logging::warn(log_target, "failed to log evaluation",
                          {{"asset", asset}, {"error", error}});
          });
    } else if (!outcome->result && reporting.notifier) {
      fire_notify(*reporting.runtime, reporting.notifier,
                  notify::NotifyEvent{notify::NotifyEvent::EvaluationFailed{
                      completion.asset, outcome->result.error().to_string()}});
    }
  }
  // Runs for every task that was not cancelled, with or without a log writer or notifier. The
  // state decides here whether the asset is suspended, and such an event is passed straight on.
  notify_suspension(state.on_evaluate_complete(completion), reporting);
}

void handle_sync_completion(state::ServeState& state, SyncTasks::Outcome finished,
                            const Reporting& reporting) {
  if (!finished) return;
  const state::SyncCompletion& completion = *finished;
  // Only a sync that produced a result has stages to log; a sync that ended in another way goes to
  // the state alone.
  if (const auto* result = std::get_if<sync::SyncExecutionResult>(&completion.end)) {
    log_sync(reporting.log_writer, completion.asset, *result);
  }
  notify_suspension(state.on_sync_complete(completion), reporting);
}

bool drain_sync_tasks(SyncTasks& tasks, platform::task::Wakeup& wakeup, log::LogWriter* log_writer,
                      std::stop_token abort) {
  if (!tasks.empty()) {
    logging::info(log_target, "waiting for in-flight sync tasks to finish",
                  {{"count", tasks.size()}});
  }
  while (!tasks.empty()) {
    auto finished = tasks.try_join_next();
    // Nothing has finished yet, so sleep instead of spinning, then ask the set again, since a
    // wakeup alone does not hand over a task. When the wait gives up on `abort`, the drain returns
    // false at once and leaves the unfinished tasks in the set for the caller.
    if (!finished) {
      if (!wakeup.wait(abort)) return false;
      continue;
    }
    // The outer value says that a task was taken from the set, the inner one that it has a
    // completion.
    if (!*finished) continue;  // cancelled
    const state::SyncCompletion& completion = **finished;
    // Its stages ran and belong in the log like those of any sync; the state is no longer
    // driven and nobody is told.
    if (const auto* result = std::get_if<sync::SyncExecutionResult>(&completion.end)) {
      log_sync(log_writer, completion.asset, *result);
    } else if (const auto* error = std::get_if<sync::SyncError>(&completion.end)) {
      logging::error(log_target, "sync failed during shutdown",
                     {{"asset", completion.asset}, {"error", *error}});
    }
  }
  return true;
}

}  // namespace vesk::runtime::serve::controller
