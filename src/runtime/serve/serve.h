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
#include "runtime/serve/backend_stores.h"
#include "runtime/serve/controller_input.h"
#include "runtime/serve/reconciler/task_context.h"
#include "runtime/serve/serve_error.h"

// Serve: the long-running operation that keeps every selected asset evaluated and synced until
// Ctrl-C. Events have the target "vesk_core::runtime::serve".
namespace vesk::runtime::serve {

using ControllerHandle = platform::task::TaskHandle<std::expected<void, ServeError>>;

// The controllers of a serve run, the flag that stops them and the writer of their log rows.
struct RunningControllers {
  platform::task::WatchSender<bool> shutdown{false};
  std::vector<ControllerHandle> handles;  // one per input, in input order
  std::shared_ptr<log::LogWriter> log_writer;
};

// The stores of the project file's `backend`: "local", three stores over "locks", "suspended"
// and "readiness" of the state directory; "s3" or "gcs", one bucket store shared as all three
// (Storage when it cannot be built); any other type Parse "unknown backend type: {}". Touches no
// directory or bucket.
std::expected<BackendStores, ServeError> build_backend_stores(const config::VeskConfig& config);

// Opens the log store on the state directory's "logs.db" once, unless there is no input (Parse
// "failed to open log store: {}" when it does not open, before any controller starts), and puts
// one log writer over it (none without inputs), then
// starts one controller per input, each on a thread of `runtime`'s pool for blocking calls, with
// the notifier of `project_dir`, the backend stores, the shared log writer and a receiver of the
// shutdown flag. `tasks` is what their evaluation and sync tasks share (its runtime is set here).
std::expected<RunningControllers, ServeError> spawn_controllers(
    platform::task::Runtime& runtime, std::vector<ControllerInput> inputs,
    const config::VeskConfig& config, const std::optional<std::filesystem::path>& project_dir,
    reconciler::TaskContext tasks);

namespace controller {

// How long serve waits for a controller that it aborted at the end of the grace period to kill
// its stages and release its locks.
inline constexpr std::chrono::seconds kAbortWait{5};

// Waits for each controller in turn after the shutdown flag was set, each at most `grace` from
// the start of its own wait when given. ERROR "controller error" or "controller task panicked"
// (`error`) for a controller that ended so; WARN "controller did not shut down within timeout,
// aborting" (`timeout`, for example "10s") for one that overran: it is aborted and waited for at
// most kAbortWait more.
void await_controller_shutdown(std::vector<ControllerHandle>& handles,
                               std::optional<std::chrono::seconds> grace);

}  // namespace controller

// The export of every log table at the end of serve, whatever the export interval: INFO "running
// final export...", then INFO "export complete" (`table`, `rows`; -1 for a table that failed) per
// table. WARN "failed to open log store for export" or "export connection resolution failed"
// (`e`) end it early. Stage output files are uploaded only with a bucket backend. Requires an
// export section in `config`.
void run_final_export(const std::filesystem::path& resources_dir, const config::VeskConfig& config);

// The whole run, on the calling thread, with controllers and tasks on `runtime`:
//  1. the project file of `project_dir`, else of the current directory (Parse "failed to load
//     config: {}");
//  2. INFO "compiling resources...", the compilation into `target_dir` (with the export's
//     resources when the project exports; Compile), INFO "compiled" (`nodes`, `edges`);
//  3. load_controller_inputs, then the SIGINT listener, then spawn_controllers; INFO "started
//     controllers, press Ctrl-C to stop" (`controllers`);
//  4. waits for SIGINT or SIGTERM (at once when the listener could not be installed), INFO
//     "received Ctrl-C, shutting down..." (for either), sets the shutdown flag,
//     await_controller_shutdown with terminationGracePeriodSeconds, closes the log writer (the
//     rows still queued are written), and run_final_export when the project exports.
// The evaluation and condition caches the run writes are forced to the disk together
// (reconciler::CacheFlusher), at most once a second and at the end.
// Every Ctrl-C typed at the terminal meanwhile is also passed on to the running stages. Errors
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
