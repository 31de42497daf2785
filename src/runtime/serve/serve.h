#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/task/runtime.h"
#include "platform/task/task_handle.h"
#include "platform/task/watch.h"
#include "runtime/config/vesk_config.h"
#include "runtime/log/log_writer.h"
#include "runtime/notify/notifier.h"
#include "runtime/serve/controller/controller_inputs.h"
#include "runtime/serve/reconciler/task_context.h"
#include "runtime/serve/serve_error.h"
#include "runtime/storage/backend_stores.h"
#include "runtime/storage/remote/remote_object_store.h"

// Serve: the long-running operation that keeps every selected asset evaluated and synced until
// Ctrl-C. Events have the target "vesk_core::runtime::serve".
namespace vesk::runtime::serve {

using ControllerHandle = platform::task::TaskHandle<std::expected<void, ServeError>>;

// What serve builds once at its start and hands down to its controllers and their tasks; nothing
// below serve's start reads the project file or resolves a state directory again.
struct ServeContext {
  config::VeskConfig config;  // the project file serve read
  // The compiled assets, each parsed once, split into the controllers' work.
  std::vector<ControllerInput> inputs;
  storage::BackendStores stores;
  std::shared_ptr<notify::Notifier> notifier;  // shared by the whole run; null: none
  // The writer of the log database of the project's state directory, shared by every controller;
  // null without inputs.
  std::shared_ptr<log::LogWriter> log_writer;
  // The state directory that the project file of the current directory names, for the condition
  // cache and the lock-wait rows (see reconciler::TaskContext::state_dir); set with inputs only.
  std::filesystem::path current_state_dir;
};

// The context of a run over `inputs` with the project file `project`, in this order: the notifier
// (controller::build_notifier of `project` and `project_dir`; when `project` has `notify.slack`
// and none is built, that is without `project_dir`, WARN "notify.slack of ./vesk.yaml is not
// used: serve posts to Slack only when called with project_dir" with `channel`); the backend stores
// (storage::build_backend_stores: its failure is Storage, a type it does not know Parse "unknown
// backend type: {}"); then, unless there is no input, the log store of "logs.db" in the project's
// state directory, opened once (Parse "failed to open log store: {}"), with one log writer over it,
// and the state directory of the current directory's project file: the project's own when serve
// read that file (no `project_dir`), else read from that file now, once for the whole run (a file
// that does not load is a warning, and the default directory is used).
std::expected<ServeContext, ServeError> build_serve_context(
    config::VeskConfig project, const std::optional<std::filesystem::path>& project_dir,
    std::vector<ControllerInput> inputs);

// The controllers of a serve run and the flag that stops them.
struct RunningControllers {
  platform::task::WatchSender<bool> shutdown{false};
  std::vector<ControllerHandle> handles;  // one per input, in input order
};

// Starts one controller per input of `context` (whose inputs are moved out), each on a thread of
// `runtime`'s pool for blocking calls, with the context's settings, backend stores, log writer and
// notifier and a receiver of the shutdown flag. `tasks` is what their evaluation and sync tasks
// share (its runtime and state directory are set here).
RunningControllers spawn_controllers(platform::task::Runtime& runtime, ServeContext& context,
                                     reconciler::TaskContext tasks);

namespace controller {

// How long serve waits for a controller that it aborted at the end of the grace period to kill
// its stages and release its locks.
inline constexpr std::chrono::seconds abort_wait{5};

// Waits for each controller in turn after the shutdown flag was set, each at most `grace` from
// the start of its own wait when given. ERROR "controller error" or "controller task panicked"
// (`error`) for a controller that ended so; WARN "controller did not shut down within timeout,
// aborting" (`timeout`, for example "10s") for one that overran: it is aborted and waited for at
// most abort_wait more.
void await_controller_shutdown(std::vector<ControllerHandle>& handles,
                               std::optional<std::chrono::seconds> grace);

}  // namespace controller

// The export of every log table at the end of serve, whatever the export interval: INFO "running
// final export...", then log_export::export_project_logs, then INFO "export complete" (`table`,
// `rows`; -1 for a table that failed) per table. WARN "failed to open log store for export" or
// "export connection resolution failed" (`e`) end it early. Stage output files are uploaded to
// `bucket`, the store of a bucket backend (null: to the store export_project_logs builds of the
// project's backend, none for a local one). Requires an export section in `config`.
void run_final_export(const std::filesystem::path& resources_dir, const config::VeskConfig& config,
                      const storage::remote::RemoteObjectStore* bucket);

// The whole run, on the calling thread, with controllers and tasks on `runtime`:
//  0. the SIGINT and SIGTERM listener, before anything else;
//  1. the project file of `project_dir`, else of the current directory (Parse "failed to load
//     config: {}");
//  2. INFO "compiling resources...", the compilation into `target_dir`
//     (log_export::compile_project; Compile), INFO "compiled" (`nodes`, `edges`);
//  3. controller_inputs from the compilation's own result (nothing is read back from
//     `target_dir`), then build_serve_context and spawn_controllers;
//     INFO "started controllers, press Ctrl-C to stop" (`controllers`);
//  4. waits for SIGINT or SIGTERM (at once when the listener could not be installed), sets the
//     ShutdownDeadline of the bucket's requests, INFO "received Ctrl-C, shutting down..." (for a
//     SIGTERM "received SIGTERM, shutting down..."), sets the shutdown flag,
//     await_controller_shutdown with terminationGracePeriodSeconds, the release of the sync locks
//     that unanswered requests of the run left behind (lock::SyncLock::release_unanswered, starting
//     none later than the stall limit of one request before the deadline; an ERROR names each
//     sync's own lock whose release still fails, and WARN "sync locks that unanswered requests may
//     have left stay until their time-to-live" gives the number `locks` of the others that no
//     release found gone since a late request could last leave them), closes the log writer (the
//     rows still queued are written), and
//     run_final_export, with the context's bucket store, when the project exports.
// The evaluation and condition caches the run writes are forced to the disk together
// (reconciler::CacheFlusher), at most once a second and at the end.
// A SIGINT or SIGTERM that comes before the controllers start ends the run once the step under
// way has ended (the compile, with the dbt runs it waits for; the building of the context):
// nothing is started (no controller, no sync, no lock, no final export), the same INFO line says
// which signal came, and the call returns as after a stop. One that came during the compile wins
// over the compile's failure, which a Ctrl-C typed at the terminal causes by ending its dbt runs.
// Every Ctrl-C typed at the terminal meanwhile is also announced as the host's interrupt
// (platform/process/host_interrupts.h), so the running stages and command conditions get it, as
// the terminal would have given it to them, and the warehouse operations under way end. Errors
// come only from steps 1 to 3; the host's SIGINT and SIGTERM actions are back in place when the
// call returns.
std::expected<void, ServeError> serve(platform::task::Runtime& runtime,
                                      const std::filesystem::path& resources_dir,
                                      const std::filesystem::path& target_dir,
                                      std::span<const std::string> selectors,
                                      std::span<const std::string> excludes,
                                      const std::optional<std::filesystem::path>& cache_dir,
                                      const std::optional<std::filesystem::path>& project_dir);

}  // namespace vesk::runtime::serve
