#pragma once

// The steps of a controller's loop (run_controller), each on the controller's own state and
// task sets; the controller alone calls them, from its one thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/task/task_set.h"
#include "platform/task/wakeup.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/compile/graph/dependency_graph.h"
#include "runtime/config/setting.h"
#include "runtime/duration/duration.h"
#include "runtime/log/log_writer.h"
#include "runtime/notify/notifier.h"
#include "runtime/serve/controller/connection_semaphores.h"
#include "runtime/serve/reconciler/evaluate_task.h"
#include "runtime/serve/reconciler/lock_settings.h"
#include "runtime/serve/reconciler/task_context.h"
#include "runtime/serve/state/asset_entry.h"
#include "runtime/serve/state/completion.h"
#include "runtime/serve/state/serve_state.h"
#include "runtime/storage/lock/sync_lock.h"
#include "runtime/storage/readiness_store.h"

namespace vesk::runtime::serve::controller {

using EvaluateTasks = platform::task::TaskSet<state::EvaluateCompletion>;
using SyncTasks = platform::task::TaskSet<state::SyncCompletion>;

// Starts one evaluation task in the controller's set (reconciler::spawn_evaluate; a benchmark
// puts tasks that end at once in its place).
using EvaluateSpawner = std::function<void(EvaluateTasks&, const reconciler::TaskContext&,
                                           reconciler::EvaluateTaskInputs)>;

// The names whose readiness a controller's state looks up: its own assets' and those at either
// end of its edges (an upstream that the selection left out included). Only these of the stored
// readiness are taken over; with hundreds of controllers, each holding every asset's readiness
// would cost memory and time for entries it never reads.
std::unordered_set<std::string> readiness_names(std::span<const state::AssetEntry> own,
                                                std::span<const compile::graph::GraphEdge> edges);

// The stored readiness of `names` taken over by `state`: INFO "restored readiness from previous
// run" with `count`, the stored entries that hold true (all of them, not only those of `names`);
// nothing for an empty map; WARN "failed to restore readiness, starting fresh" (`error`) when the
// store fails, and the state stays empty.
void restore_readiness(state::ServeState& state, const storage::ReadinessStore& store,
                       const std::unordered_set<std::string>& names);

// What a readiness store's read_all gave.
using StoredReadiness = std::expected<storage::ReadinessMap, storage::StorageError>;
// As above, with the store's read_all already made: serve reads the store once for all its
// controllers, since each read costs a file (or, in a bucket, a request) per asset of the
// project, and each controller would otherwise read every asset's.
void restore_readiness(state::ServeState& state, const StoredReadiness& stored,
                       const std::unordered_set<std::string>& names);

// Stores the readiness of `own` assets that the state knows (WARN "failed to persist readiness"
// with `error` on failure). Only these: the state also holds what was restored for other
// controllers' assets, and storing that again would overwrite what those controllers store.
void persist_readiness(const state::ServeState& state, std::span<const state::AssetEntry> own,
                       const storage::ReadinessStore& store);

// Asset name to its compiled asset, shared with the controller's entries and its tasks.
using CompiledAssets =
    std::unordered_map<std::string, std::shared_ptr<const compile::CompiledAsset>>;

// What the evaluation tasks of one controller are started with.
struct EvaluateSpawning {
  const CompiledAssets* assets;
  const ConnectionSemaphores* semaphores;
  std::optional<std::filesystem::path> cache_dir;
  config::Setting<std::optional<std::uint64_t>> max_concurrency;  // none: no limit
  duration::Duration default_timeout;
  const reconciler::TaskContext* context;
  EvaluateSpawner spawn = reconciler::spawn_evaluate;
  // The caches of `cache_dir` and `context`, made once for the controller; null: each task
  // makes its own.
  std::shared_ptr<const reconciler::EvaluationCaches> caches;
};

// Starts an evaluation task for every name that ServeState::next_spawnable hands out within the
// limit (a name without a compiled asset is dropped); the task evaluates without reused results
// when it follows a sync of the asset.
void spawn_evaluates(state::ServeState& state, EvaluateTasks& tasks,
                     const EvaluateSpawning& spawning);

// What the sync tasks of one controller are started with.
struct SyncSpawning {
  const CompiledAssets* assets;
  const ConnectionSemaphores* semaphores;
  config::Setting<std::optional<std::uint64_t>> max_concurrency;  // none: no limit
  duration::Duration default_timeout;
  std::shared_ptr<const storage::lock::SyncLock> sync_lock;
  reconciler::LockSettings lock_settings;
  std::shared_ptr<notify::Notifier> notifier;  // null: none
  const reconciler::TaskContext* context;
};

// Starts a sync task for every name that ServeState::next_syncable hands out within the limit,
// each announced by INFO "starting sync" (`asset`).
void spawn_syncs(state::ServeState& state, SyncTasks& tasks, const SyncSpawning& spawning);

// Where finished tasks are reported: serve's log writer (null: no rows), which writes the rows
// and reports their failures on its own thread, and the notifier (null: none), whose messages are
// posted by detached tasks of `runtime`.
struct Reporting {
  log::LogWriter* log_writer = nullptr;
  std::shared_ptr<notify::Notifier> notifier;
  platform::task::Runtime* runtime = nullptr;
  const platform::time::Clock* clock = &platform::time::system_clock();
};

// A finished evaluation task: its result logged under a fresh evaluation id (WARN "failed to log
// evaluation" with `asset`, `error`), or its error notified (EvaluationFailed); then the
// completion rules, and the suspension they make notified. A cancelled task is ignored.
void handle_evaluate_completion(state::ServeState& state, EvaluateTasks::Outcome finished,
                                const Reporting& reporting);

// A finished sync task: its stages logged (WARN "failed to log sync" with `asset`, `error`; a
// result without stages writes nothing), the completion rules applied and the suspension they
// make notified. A failed sync itself is not notified; a cancelled task is ignored.
void handle_sync_completion(state::ServeState& state, SyncTasks::Outcome finished,
                            const Reporting& reporting);

// The wait for the running syncs at shutdown (INFO "waiting for in-flight sync tasks to finish"
// with `count` when there are any), taking them as they finish: each result's stages are logged
// like those of any finished sync, an error is ERROR "sync failed during shutdown" (`asset`,
// `error`); the state and the notifier are left alone. `wakeup` is the one the set rings. False
// when `abort` came first (the syncs left are still running).
bool drain_sync_tasks(SyncTasks& tasks, platform::task::Wakeup& wakeup, log::LogWriter* log_writer,
                      std::stop_token abort);

}  // namespace vesk::runtime::serve::controller
