#include "runtime/serve/serve.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/log/logger.h"
#include "platform/os/sigint_listener.h"
#include "platform/process/host_interrupts.h"
#include "platform/time/monotonic_clock.h"
#include "runtime/compile/compile_output.h"
#include "runtime/config/load_config.h"
#include "runtime/log/state_log_store.h"
#include "runtime/log_export/export_outcome.h"
#include "runtime/log_export/export_project_logs.h"
#include "runtime/log_export/generate_export_resources.h"
#include "runtime/serve/controller/notifications.h"
#include "runtime/serve/controller/run_controller.h"
#include "runtime/serve/shutdown_deadline.h"
#include "runtime/storage/lock/sync_lock.h"
#include "runtime/storage/remote/http_settings.h"

namespace vesk::runtime::serve {
namespace {

namespace fs = std::filesystem;
namespace logging = platform::log;

constexpr std::string_view log_target = "vesk_core::runtime::serve";

ServeError parse_error(std::string message) {
  return ServeError{ServeError::Parse{std::move(message)}};
}

void release_unanswered_locks(const storage::lock::SyncLock& lock,
                              platform::time::MonoTime start_by) {
  const std::size_t left = lock.release_unanswered(start_by, {});
  if (left > 0) {
    logging::warn(log_target,
                  "sync locks that unanswered requests may have left stay until their time-to-live",
                  {{"locks", left}});
  }
}

using Listener = std::expected<std::unique_ptr<platform::os::SigintListener>, std::error_code>;

// Whether a SIGINT or SIGTERM has come since serve's start; known as soon as its handler ran.
bool signalled(const Listener& listener) { return listener && (*listener)->first_signal() != 0; }

// A supervisor stops serve with SIGTERM; its journal should say so.
void log_stop(const Listener& listener) {
  const bool terminated = listener && (*listener)->first_signal() == SIGTERM;
  logging::info(log_target, terminated ? "received SIGTERM, shutting down..."
                                       : "received Ctrl-C, shutting down...");
}

}  // namespace

std::expected<ServeContext, ServeError> build_serve_context(
    config::VeskConfig project, const std::optional<fs::path>& project_dir,
    std::vector<ControllerInput> inputs) {
  std::shared_ptr<notify::Notifier> notifier = controller::build_notifier(project, project_dir);
  if (!notifier && project.notify.slack) {
    // Only a run given its project directory posts; without one the file in use is the current
    // directory's, whose channel would otherwise be dropped without a word.
    logging::warn(log_target,
                  "notify.slack of ./vesk.yaml is not used: serve posts to Slack only when "
                  "called with project_dir",
                  {{"channel", project.notify.slack->channel}});
  }
  auto stores = storage::build_backend_stores(project);
  if (!stores) return std::unexpected(ServeError{ServeError::Storage{std::move(stores.error())}});

  ServeContext context{
      .config = std::move(project),
      .inputs = std::move(inputs),
      .stores = std::move(*stores),
      .notifier = std::move(notifier),
      .log_writer = nullptr,
      .current_state_dir = {},
  };
  if (context.inputs.empty()) return context;  // nothing writes rows: no store is needed
  // One connection for the whole run: the controllers' rows go through one writer, so that they
  // never wait for each other's write lock.
  auto log_store = log::open_state_log_store(context.config.vesk_dir);
  if (!log_store) {
    return std::unexpected(
        parse_error("failed to open log store: " + log_store.error().to_string()));
  }
  context.log_writer = std::make_shared<log::LogWriter>(std::move(*log_store));
  // Without a project directory serve read the current directory's project file itself.
  context.current_state_dir = project_dir ? config::resolve_vesk_dir(".") : context.config.vesk_dir;
  return context;
}

RunningControllers spawn_controllers(platform::task::Runtime& runtime, ServeContext& context,
                                     reconciler::TaskContext tasks) {
  tasks.runtime = &runtime;
  tasks.state_dir = context.current_state_dir;
  const config::VeskConfig& config = context.config;
  const controller::ControllerSettings settings{
      .max_evaluate_concurrency = config.max_evaluate_concurrency,
      .max_sync_concurrency = config.max_sync_concurrency,
      .default_timeout = config.default_timeout,
      .lock_settings = reconciler::LockSettings::of(config),
  };

  // Read once for all: every controller takes over the same stored readiness.
  const auto stored_readiness = std::make_shared<const controller::StoredReadiness>(
      context.stores.readiness_store->read_all());
  RunningControllers running;
  running.handles.reserve(context.inputs.size());
  for (ControllerInput& input : context.inputs) {
    controller::ControllerRun run{
        .input = std::move(input),
        .settings = settings,
        .stores = context.stores,
        .log_writer = context.log_writer,
        .notifier = context.notifier,
        .shutdown = running.shutdown.subscribe(),
        .tasks = tasks,
        .stored_readiness = stored_readiness,
    };
    running.handles.push_back(
        runtime.spawn_blocking([run = std::move(run)](std::stop_token abort) mutable {
          return controller::run_controller(std::move(run), std::move(abort));
        }));
  }
  context.inputs.clear();
  return running;
}

namespace controller {

void await_controller_shutdown(std::vector<ControllerHandle>& handles,
                               std::optional<std::chrono::seconds> grace) {
  for (ControllerHandle& handle : handles) {
    auto outcome = grace ? handle.wait_for(*grace) : std::optional(handle.wait());
    if (!outcome) {
      const std::string timeout = fmt::format("{}s", grace->count());
      logging::warn(log_target, "controller did not shut down within timeout, aborting",
                    {{"timeout", timeout}});
      // The controller kills its stages and releases its locks before it ends; a lock left
      // behind would keep every later sync of the asset waiting until it expires.
      handle.abort();
      (void)handle.wait_for(abort_wait);
      continue;
    }
    if (!*outcome) {
      logging::error(log_target, "controller task panicked", {{"error", outcome->error()}});
    } else if (!**outcome) {
      logging::error(log_target, "controller error", {{"error", outcome->value().error()}});
    }
  }
}

}  // namespace controller

void run_final_export(const fs::path& resources_dir, const config::VeskConfig& config,
                      const storage::remote::RemoteObjectStore* bucket) {
  logging::info(log_target, "running final export...");
  // Ended only by an interrupt after this one's start: the Ctrl-C that stopped serve has come.
  const std::stop_token interrupted = platform::process::next_host_interrupt();
  const auto outcome =
      log_export::export_project_logs(resources_dir, config, {}, bucket, interrupted);
  // A stopped export has said once which tables it sent and which it cut short; the tables it
  // did not send are no failures to list again.
  log_export::log_export_outcome(outcome,
                                 {.target = log_target,
                                  .log_store_failed = "failed to open log store for export",
                                  .connection_failed = "export connection resolution failed",
                                  .failed_tables_too = !interrupted.stop_requested()});
}

std::expected<void, ServeError> serve(platform::task::Runtime& runtime,
                                      const fs::path& resources_dir, const fs::path& target_dir,
                                      std::span<const std::string> selectors,
                                      std::span<const std::string> excludes,
                                      const std::optional<fs::path>& cache_dir,
                                      const std::optional<fs::path>& project_dir) {
  // Installed first, so that no Ctrl-C or SIGTERM meant for serve reaches the host's action
  // instead, during the compile and the start too (SIGTERM's default would end the process
  // mid-sync; the host's SIGINT action would only raise once serve had run and stopped); without
  // it serve cannot be stopped, so it stops at once. A Ctrl-C typed at the terminal is the host's
  // interrupt, announced as the module's entry announces one, so that it reaches the running
  // stages as the terminal would have.
  const Listener listener =
      platform::os::SigintListener::install(platform::process::announce_host_interrupt);

  auto config = config::load_config(project_dir.value_or(fs::path(".")));
  if (!config)
    return std::unexpected(parse_error("failed to load config: " + config.error().to_string()));

  logging::info(log_target, "compiling resources...");
  auto compiled = log_export::compile_project(resources_dir, target_dir, &*config);
  // A signal during the compile stops serve before anything starts, whatever the compile's
  // outcome: a Ctrl-C typed at the terminal reaches the compile's dbt runs too, which then fail.
  if (signalled(listener)) {
    log_stop(listener);
    return {};
  }
  if (!compiled)
    return std::unexpected(ServeError{ServeError::Compile{std::move(compiled.error())}});
  logging::info(log_target, "compiled",
                {{"nodes", compiled->graph.nodes.size()}, {"edges", compiled->graph.edges.size()}});

  auto inputs = controller_inputs(*compiled, selectors, excludes, *config, cache_dir);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  *compiled = compile::CompileOutput{};  // each input holds what it needs of the compilation

  reconciler::TaskContext tasks;
  tasks.cache_flusher = std::make_shared<reconciler::CacheFlusher>();
  tasks.cache_memos = std::make_shared<reconciler::CacheMemos>();

  auto context = build_serve_context(std::move(*config), project_dir, std::move(*inputs));
  if (!context) return std::unexpected(std::move(context.error()));
  // The last moment at which nothing has started: no controller, no sync, no lock.
  if (signalled(listener)) {
    log_stop(listener);
    return {};
  }
  const auto shutdown_deadline = std::make_shared<ShutdownDeadline>(context->stores.bucket);
  tasks.run_stages = ShutdownDeadline::extending(shutdown_deadline, std::move(tasks.run_stages));
  RunningControllers running = spawn_controllers(runtime, *context, tasks);
  logging::info(log_target, "started controllers, press Ctrl-C to stop",
                {{"controllers", running.handles.size()}});

  if (listener) (*listener)->wait();
  // Set before the controllers hear of the stop, so that every request of theirs is bound by it.
  shutdown_deadline->stop();
  log_stop(listener);
  running.shutdown.send(true);

  const config::VeskConfig& project = context->config;
  std::optional<std::chrono::seconds> grace;
  if (project.termination_grace_period_seconds) {
    // Held at about thirty years, so that a deadline computed from it cannot overflow.
    constexpr std::uint64_t longest = 1'000'000'000;
    grace = std::chrono::seconds(std::min(*project.termination_grace_period_seconds, longest));
  }
  controller::await_controller_shutdown(running.handles, grace);
  // A release started then still has the stall limit of one request before the deadline.
  release_unanswered_locks(*context->stores.sync_lock,
                           shutdown_deadline->at() - storage::remote::object_store_stall_limit);
  // Every row of the run is in the database before the final export reads it, and the caches the
  // run wrote are on the disk.
  if (context->log_writer) context->log_writer->close();
  tasks.cache_flusher.reset();
  if (project.export_config) run_final_export(resources_dir, project, context->stores.bucket.get());
  return {};
}

}  // namespace vesk::runtime::serve
