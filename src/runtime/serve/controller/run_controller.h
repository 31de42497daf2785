#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "platform/task/task_set.h"
#include "platform/task/watch.h"
#include "platform/time/clock.h"
#include "platform/time/monotonic_clock.h"
#include "runtime/config/setting.h"
#include "runtime/duration/duration.h"
#include "runtime/log/log_writer.h"
#include "runtime/notify/notifier.h"
#include "runtime/serve/controller/controller_inputs.h"
#include "runtime/serve/controller/controller_steps.h"
#include "runtime/serve/reconciler/evaluate_task.h"
#include "runtime/serve/reconciler/lock_settings.h"
#include "runtime/serve/reconciler/task_context.h"
#include "runtime/serve/serve_error.h"
#include "runtime/serve/state/completion.h"
#include "runtime/storage/backend_stores.h"

namespace vesk::runtime::serve::controller {

// The project file's values that every controller applies to its own tasks; with no defaults of
// their own, every one must be named (config::Setting, Duration and LockSettings have none).
struct ControllerSettings {
  config::Setting<std::optional<std::uint64_t>> max_evaluate_concurrency;  // none: no limit
  config::Setting<std::optional<std::uint64_t>> max_sync_concurrency;      // none: no limit
  duration::Duration default_timeout;
  reconciler::LockSettings lock_settings;
};

// Everything one controller receives, moved into its thread.
struct ControllerRun {
  ControllerInput input;
  ControllerSettings settings;
  storage::BackendStores stores;
  // The writer of the log database that every controller of the run shares; null: no log rows
  // are written.
  std::shared_ptr<log::LogWriter> log_writer{};
  std::shared_ptr<notify::Notifier> notifier{};  // shared by the whole serve run; null: none
  // Serve's shutdown flag: any change, or the sender going away, starts the shutdown.
  platform::task::WatchReceiver<bool> shutdown;
  // Where the controller's tasks run and what they share; `tasks.runtime` must be set.
  reconciler::TaskContext tasks;
  // The clock of timers and backoff; the wall clock for suspensions is `tasks.clock`.
  const platform::time::MonotonicClock* monotonic = &platform::time::monotonic_clock();
  EvaluateSpawner spawn_evaluate = reconciler::spawn_evaluate;
  // The readiness store's read_all, made once for every controller of the run; null: the
  // controller reads the store itself.
  std::shared_ptr<const StoredReadiness> stored_readiness{};
};

// One controller: owns the ServeState of its assets and drives it on the calling thread until
// the shutdown flag changes, and always ends with success.
//
// Start-up: the state over the input's edges and the suspended store; the stored readiness
// (INFO "restored readiness from previous run" with `count`, the assets restored as ready; WARN
// "failed to restore readiness, starting fresh" with `error` when the store fails); the assets
// registered; the map of their compiled assets and the connection semaphores built.
//
// The loop starts every evaluation and sync the limits allow (INFO "starting sync" with `asset`
// for each sync), then waits for the first of: the earliest wake-up of the state, a finished
// evaluation, a finished sync, the shutdown flag. When several are ready at once the one acted on
// is drawn at random (the checks start at a random branch and go round), so that a steady stream
// of one kind never starves the others. Finished evaluations are handed to the log writer (WARN
// "failed to log evaluation" when their rows cannot be written; failed evaluations are not logged
// but notified), finished syncs likewise (WARN "failed to log sync"); suspensions the completion
// rules make are notified.
//
// Shutdown (INFO "shutting down controller"): running evaluations are abandoned, nothing is
// written for them; syncs that wait for their connection's permit or for their lock end at once
// without a stage or a further row (TaskContext::shutdown, which the controller sets in its
// tasks' context), and no sync starts its stages any more; running syncs are waited for (INFO
// "waiting for in-flight sync tasks to finish" with `count`) and each is logged like any
// finished sync, or, when it ended with an error (a wait ended by the shutdown included), as
// ERROR "sync failed during shutdown" (`asset`, `error`), leaving the state and the notifier
// untouched; then the readiness of this controller's own assets is stored (WARN "failed to
// persist readiness" on failure), and not the entries restored for other controllers' assets,
// which would overwrite what those controllers store.
//
// `abort` (serve's grace period ran out) ends the controller wherever it is: every task is
// aborted, the running stages are killed with their process groups and their locks released, and
// the call returns once its sync tasks have ended, storing no readiness.
std::expected<void, ServeError> run_controller(ControllerRun run, std::stop_token abort = {});

}  // namespace vesk::runtime::serve::controller
