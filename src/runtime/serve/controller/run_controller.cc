#include "runtime/serve/controller/run_controller.h"

#include <cstddef>
#include <memory>
#include <random>
#include <stop_token>
#include <string_view>
#include <utility>

#include "platform/log/logger.h"
#include "platform/task/wakeup.h"
#include "runtime/serve/controller/connection_semaphores.h"
#include "runtime/serve/state/serve_state.h"

namespace vesk::runtime::serve::controller {
namespace {

namespace logging = platform::log;

constexpr std::string_view log_target = "vesk_core::runtime::serve::controller";

enum class Branch : std::size_t { timer, evaluation, sync, shutdown };
constexpr std::size_t branches = 4;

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
    run_.tasks.shutdown = tasks_shutdown_.get_token();
  }

  std::expected<void, ServeError> run(std::stop_token abort) {
    start_up();
    const EvaluateSpawning evaluate_spawning{
        .assets = &assets_,
        .semaphores = &semaphores_,
        .cache_dir = run_.input.cache_dir,
        .max_concurrency = run_.settings.max_evaluate_concurrency,
        .default_timeout = run_.settings.default_timeout,
        .context = &run_.tasks,
        .spawn = run_.spawn_evaluate,
        .caches =
            std::make_shared<const reconciler::EvaluationCaches>(run_.tasks, run_.input.cache_dir),
    };
    const SyncSpawning sync_spawning{
        .assets = &assets_,
        .semaphores = &semaphores_,
        .max_concurrency = run_.settings.max_sync_concurrency,
        .default_timeout = run_.settings.default_timeout,
        .sync_lock = run_.stores.sync_lock,
        .lock_settings = run_.settings.lock_settings,
        .notifier = run_.notifier,
        .context = &run_.tasks,
    };
    for (;;) {
      if (abort.stop_requested()) return abandon();
      spawn_evaluates(state_, *evaluations_, evaluate_spawning);
      spawn_syncs(state_, syncs_, sync_spawning);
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
    const auto names = readiness_names(run_.input.assets, run_.input.edges);
    if (run_.stored_readiness) {
      restore_readiness(state_, *run_.stored_readiness, names);
    } else {
      restore_readiness(state_, *run_.stores.readiness_store, names);
    }
    state_.register_assets(run_.input.assets);
    for (const state::AssetEntry& entry : run_.input.assets) {
      assets_.emplace(entry.name, entry.compiled);
    }
    semaphores_ = build_connection_semaphores(run_.input.assets,
                                              run_.settings.default_timeout.as_nanoseconds());
  }

  Reporting reporting() {
    return Reporting{
        .log_writer = run_.log_writer.get(),
        .notifier = run_.notifier,
        .runtime = run_.tasks.runtime,
        .clock = run_.tasks.clock,
    };
  }

  // Checks the branches from a random one onwards and acts on the first that is ready, so that
  // a steady stream of one kind never starves the others.
  std::optional<Branch> act_on_one() {
    const std::size_t start = std::uniform_int_distribution<std::size_t>(0, branches - 1)(random_);
    for (std::size_t i = 0; i < branches; ++i) {
      const auto branch = static_cast<Branch>((start + i) % branches);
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
        handle_evaluate_completion(state_, std::move(*finished), reporting());
        return true;
      }
      case Branch::sync: {
        auto finished = syncs_.try_join_next();
        if (!finished) return false;
        handle_sync_completion(state_, std::move(*finished), reporting());
        return true;
      }
      case Branch::shutdown:
        return shutdown_.has_changed() || shutdown_.is_closed();
    }
    return false;
  }

  std::expected<void, ServeError> shut_down(std::stop_token abort) {
    logging::info(log_target, "shutting down controller");
    evaluations_.reset();  // abandons the running evaluations; their results are never taken
    // Syncs waiting for a permit or a lock end now, without a stage; running stages finish.
    tasks_shutdown_.request_stop();
    if (!drain_sync_tasks(syncs_, wakeup_, reporting().log_writer, abort)) return abandon();
    persist_readiness(state_, run_.input.assets, *run_.stores.readiness_store);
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

  ControllerRun& run_;
  platform::task::Wakeup wakeup_;  // outlives the task sets and the receiver that ring it
  platform::task::WatchReceiver<bool> shutdown_;
  state::ServeState state_;
  CompiledAssets assets_;
  ConnectionSemaphores semaphores_;
  std::unique_ptr<EvaluateTasks> evaluations_;  // null once the shutdown abandoned them
  SyncTasks syncs_;
  std::minstd_rand random_;
  std::stop_source tasks_shutdown_;  // what the tasks see as TaskContext::shutdown
};

}  // namespace

std::expected<void, ServeError> run_controller(ControllerRun run, std::stop_token abort) {
  Controller controller(run);
  return controller.run(std::move(abort));
}

}  // namespace vesk::runtime::serve::controller
