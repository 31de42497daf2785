#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/task/runtime.h"
#include "platform/time/clock.h"
#include "runtime/config/vesk_config.h"
#include "runtime/duration/duration.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/serve/reconciler/cache_flusher.h"
#include "runtime/storage/condition_cache_entry.h"
#include "runtime/storage/local/file_memo.h"
#include "runtime/sync/execute_sync_core.h"

namespace vesk::runtime::serve::reconciler {

// The target of every event of serve's evaluation and sync tasks.
inline constexpr std::string_view log_target = "vesk_core::runtime::serve::reconciler";

// The cache files' memos of one serve run (see storage::local::FileMemo): the entries of the
// condition cache, and the results of the evaluation cache.
struct CacheMemos {
  storage::local::FileMemo<storage::ConditionCacheEntry> conditions;
  storage::local::FileMemo<evaluate::AssetEvalResult> evaluations;
};

// What the evaluation and sync tasks of one serve run share with the controllers that start them.
// Copied into every task; what it points to must outlive every task.
struct TaskContext {
  // Runs the tasks (on its pool for blocking calls) and the queries that a time limit or a stop
  // abandons. A runtime joins every task it runs before it is destroyed.
  platform::task::Runtime* runtime = nullptr;
  // The wall clock behind every time a task writes or compares: outcome times, cache times, lock
  // rows and the lock's holder id.
  const platform::time::Clock* clock = &platform::time::system_clock();
  // The state directory named by the project file of the current directory (not necessarily the
  // one serve was started with), resolved once when serve starts: the condition cache lies in
  // its "cache/evaluate", the lock-wait rows go to its "logs.db".
  std::filesystem::path state_dir = config::default_vesk_dir();
  // Runs a sync's stages once its lock is held, always with no stage selection: pre (when the
  // spec has one), run, post (when present).
  sync::StageRunner run_stages = sync::execute_sync_core;
  // Requested once the controller that starts the task shuts down: a sync task still waiting
  // for its connection's permit or between lock attempts ends then, and none starts its stages
  // afterwards; running stages go on.
  std::stop_token shutdown{};
  // Forces the cache files that evaluations write to the disk together; null: each file is
  // forced before it replaces the old one. Shared, because a task may outlive serve's flusher.
  std::shared_ptr<CacheFlusher> cache_flusher{};
  // What the cache files held when evaluations last read them; null: every file is read.
  std::shared_ptr<CacheMemos> cache_memos{};
};

}  // namespace vesk::runtime::serve::reconciler
