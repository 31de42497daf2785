#include "runtime/serve/controller/run_controller.h"

#include <array>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/id/generate_uuid.h"
#include "platform/log/logger.h"
#include "platform/task/task_set.h"
#include "platform/task/wakeup.h"
#include "runtime/serve/controller/compiled_texts.h"
#include "runtime/serve/controller/connection_semaphores.h"
#include "runtime/serve/controller/notifications.h"
#include "runtime/serve/reconciler/evaluate_task.h"
#include "runtime/serve/reconciler/sync_task.h"
#include "runtime/serve/state/serve_state.h"
#include "runtime/sync/log_record.h"

namespace vesk::runtime::serve::controller {
namespace {

namespace logging = platform::log;
using EvaluateTasks = platform::task::TaskSet<state::EvaluateCompletion>;
using SyncTasks = platform::task::TaskSet<state::SyncCompletion>;

constexpr std::string_view kLogTarget = "vesk_core::runtime::serve::controller";

enum class Branch : std::size_t { timer, evaluation, sync, shutdown };
constexpr std::size_t kBranches = 4;

class Controller {
 public:
  explicit Controller(ControllerRun& run)
      : run_(run),
        shutdown_(std::move(run.shutdown)),
        state_(run.input.edges, run.stores.suspended_store, *run.monotonic, *run.tasks.clock),
        evaluations_(std::make_unique<EvaluateTasks>(&wakeup_)),
        syncs_(&wakeup_),
        random_(std::random_device{}()) {
    shutdown_.notify_on_change(wakeup_);
  }

  std::expected<void, ServeError> run(std::stop_token abort) {
    start_up();
    for (;;) {
      if (abort.stop_requested()) return abandon();
      spawn_evaluates();
      spawn_syncs();
      std::optional<Branch> acted;
      while (!(acted = act_on_one())) {
        if (abort.stop_requested()) return abandon();
        if (auto due = state_.earliest_wakeup()) {
          wakeup_.wait_until(*due, abort);
        } else {
          wakeup_.wait(abort);
        }
      }
      if (*acted == Branch::shutdown) return shut_down(abort);
    }
  }

 private:
  void start_up() {
    if (auto stored = run_.stores.readiness_store->read_all(); !stored) {
      logging::warn(kLogTarget, "failed to restore readiness, starting fresh",
                    {{"error", stored.error()}});
    } else if (!stored->empty()) {
      state_.restore_readiness(*stored);
      std::size_t ready = 0;
      for (const auto& [name, value] : *stored) ready += value ? 1 : 0;
      logging::info(kLogTarget, "restored readiness from previous run", {{"count", ready}});
    }
    state_.register_assets(run_.input.assets);
    for (const state::AssetEntry& entry : run_.input.assets) texts_.emplace(entry.name, entry.yaml);
    semaphores_ =
        build_connection_semaphores(texts_, run_.settings.default_timeout.as_nanoseconds());
  }

  std::optional<platform::task::Semaphore> semaphore_of(const std::string& name) const {
    auto it = semaphores_.find(name);
    if (it == semaphores_.end()) return std::nullopt;
    return it->second;
  }

  void spawn_evaluates() {
    while (auto name = state_.next_spawnable(run_.settings.max_evaluate_concurrency)) {
      auto text = texts_.find(*name);
      if (text == texts_.end()) continue;
      run_.spawn_evaluate(*evaluations_, run_.tasks,
                          reconciler::EvaluateTaskInputs{
                              .asset = *name,
                              .yaml = text->second,
                              .cache_dir = run_.input.cache_dir,
                              .default_timeout = run_.settings.default_timeout,
                              .semaphore = semaphore_of(*name),
                              .after_sync = state_.is_post_sync(*name),
                          });
    }
  }

  void spawn_syncs() {
    while (auto name = state_.next_syncable(run_.settings.max_sync_concurrency)) {
      auto text = texts_.find(*name);
      if (text == texts_.end()) continue;
      logging::info(kLogTarget, "starting sync", {{"asset", *name}});
      reconciler::spawn_sync(syncs_, run_.tasks,
                             reconciler::SyncTaskInputs{
                                 .asset = *name,
                                 .yaml = text->second,
                                 .default_timeout = run_.settings.default_timeout,
                                 .sync_lock = run_.stores.sync_lock,
                                 .semaphore = semaphore_of(*name),
                                 .lock_settings = run_.settings.lock_settings,
                                 .notifier = run_.notifier,
                             });
    }
  }

  // Checks the branches from a random one onwards and acts on the first that is ready.
  std::optional<Branch> act_on_one() {
    const std::size_t start = std::uniform_int_distribution<std::size_t>(0, kBranches - 1)(random_);
    for (std::size_t i = 0; i < kBranches; ++i) {
      const auto branch = static_cast<Branch>((start + i) % kBranches);
      if (try_branch(branch)) return branch;
    }
    return std::nullopt;
  }

  bool try_branch(Branch branch) {
    switch (branch) {
      case Branch::timer: {
        auto due = state_.earliest_wakeup();
        if (!due || *due > run_.monotonic->now()) return false;
        state_.enqueue_due();
        return true;
      }
      case Branch::evaluation: {
        auto finished = evaluations_->try_join_next();
        if (!finished) return false;
        if (*finished) handle_evaluate_completion(std::move(**finished));
        return true;  // a cancelled task is taken and ignored
      }
      case Branch::sync: {
        auto finished = syncs_.try_join_next();
        if (!finished) return false;
        if (*finished) handle_sync_completion(std::move(**finished));
        return true;
      }
      case Branch::shutdown:
        return shutdown_.has_changed() || shutdown_.is_closed();
    }
    return false;
  }

  void notify(notify::NotifyEvent event) {
    fire_notify(*run_.tasks.runtime, run_.notifier, std::move(event));
  }

  void handle_evaluate_completion(state::EvaluateCompletion completion) {
    if (const auto* outcome = std::get_if<state::EvaluateOutcome>(&completion.end)) {
      if (outcome->result) {
        if (run_.log_store) {
          const std::string id = platform::id::generate_uuid(*run_.tasks.clock);
          auto written = run_.log_store->write_evaluate_log(
              id, *outcome->result, outcome->started_at, outcome->finished_at);
          if (!written) {
            logging::warn(kLogTarget, "failed to log evaluation",
                          {{"asset", completion.asset}, {"error", written.error()}});
          }
        }
      } else if (run_.notifier) {
        notify(notify::NotifyEvent{notify::NotifyEvent::EvaluationFailed{
            completion.asset, outcome->result.error().to_string()}});
      }
    }
    if (auto suspended = state_.on_evaluate_complete(completion); suspended && run_.notifier) {
      notify(notify::NotifyEvent{notify::NotifyEvent::Suspended{std::move(suspended->asset),
                                                                std::move(suspended->reason)}});
    }
  }

  void log_sync(const std::string& asset, const sync::SyncExecutionResult& result) {
    if (!run_.log_store || result.stages.empty()) return;
    if (auto written = run_.log_store->write_sync_log(sync::to_log_record(result)); !written) {
      logging::warn(kLogTarget, "failed to log sync",
                    {{"asset", asset}, {"error", written.error()}});
    }
  }

  void handle_sync_completion(state::SyncCompletion completion) {
    if (const auto* result = std::get_if<sync::SyncExecutionResult>(&completion.end)) {
      log_sync(completion.asset, *result);
    }
    if (auto suspended = state_.on_sync_complete(completion); suspended && run_.notifier) {
      notify(notify::NotifyEvent{notify::NotifyEvent::Suspended{std::move(suspended->asset),
                                                                std::move(suspended->reason)}});
    }
  }

  // A sync that ended after the shutdown began: its stages ran and belong in the log like those
  // of any other sync, but the state is no longer driven and nobody is told.
  void handle_drained_sync(const state::SyncCompletion& completion) {
    if (const auto* result = std::get_if<sync::SyncExecutionResult>(&completion.end)) {
      log_sync(completion.asset, *result);
    } else if (const auto* error = std::get_if<sync::SyncError>(&completion.end)) {
      logging::error(kLogTarget, "sync failed during shutdown",
                     {{"asset", completion.asset}, {"error", *error}});
    }
  }

  std::expected<void, ServeError> shut_down(std::stop_token abort) {
    logging::info(kLogTarget, "shutting down controller");
    evaluations_.reset();  // abandons the running evaluations; their results are never taken
    if (!syncs_.empty()) {
      logging::info(kLogTarget, "waiting for in-flight sync tasks to finish",
                    {{"count", syncs_.size()}});
    }
    while (!syncs_.empty()) {
      if (auto finished = syncs_.try_join_next()) {
        if (*finished) handle_drained_sync(**finished);
        continue;
      }
      if (!wakeup_.wait(abort)) return abandon();
    }
    persist_readiness();
    return {};
  }

  // The grace period ran out: every task is stopped, and the controller ends once its sync tasks
  // have killed their stages and released their locks. Readiness is not stored: the state may be
  // halfway through a change.
  std::expected<void, ServeError> abandon() {
    evaluations_.reset();
    syncs_.abort_all();
    while (!syncs_.empty()) {
      if (syncs_.try_join_next()) continue;
      wakeup_.wait();
    }
    return {};
  }

  // Only this controller's assets: the map also holds what was restored for other controllers'
  // assets, and storing those again would overwrite what their own controllers store.
  void persist_readiness() {
    const storage::ReadinessMap all = state_.readiness();
    storage::ReadinessMap own;
    for (const state::AssetEntry& entry : run_.input.assets) {
      if (auto it = all.find(entry.name); it != all.end()) own.emplace(*it);
    }
    if (auto written = run_.stores.readiness_store->write_all(own); !written) {
      logging::warn(kLogTarget, "failed to persist readiness", {{"error", written.error()}});
    }
  }

  ControllerRun& run_;
  platform::task::Wakeup wakeup_;  // outlives the task sets and the receiver that ring it
  platform::task::WatchReceiver<bool> shutdown_;
  state::ServeState state_;
  CompiledTexts texts_;
  ConnectionSemaphores semaphores_;
  std::unique_ptr<EvaluateTasks> evaluations_;  // null once the shutdown abandoned them
  SyncTasks syncs_;
  std::minstd_rand random_;
};

}  // namespace

std::expected<void, ServeError> run_controller(ControllerRun run, std::stop_token abort) {
  Controller controller(run);
  return controller.run(std::move(abort));
}

}  // namespace vesk::runtime::serve::controller
