#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/time/clock.h"
#include "platform/time/monotonic_clock.h"
#include "runtime/compile/graph/dependency_graph.h"
#include "runtime/serve/graph/edge_maps.h"
#include "runtime/serve/guardrail/guardrail_state.h"
#include "runtime/serve/queue/work_queue.h"
#include "runtime/serve/scheduler/scheduler_state.h"
#include "runtime/serve/state/asset_entry.h"
#include "runtime/serve/state/completion.h"
#include "runtime/serve/state/deadlines.h"
#include "runtime/storage/readiness_store.h"
#include "runtime/storage/suspended_store.h"

namespace vesk::runtime::serve::state {

// The target of every event of the serve state and its completion rules.
inline constexpr std::string_view log_target = "vesk_core::runtime::serve::state";

// The scheduling state of one controller's assets: what waits to be evaluated or synced, when
// each timed asset is next due, which assets are ready, which evaluations and syncs run, and the
// rules that change all of it when a task ends.
//
// Single-owner: the controller that creates it calls every operation from its one thread, so
// nothing is locked; tasks never see the state. Suspensions are not kept here but in the shared
// suspended store, which other controllers and the halt and resume commands also change; every
// check asks the store (a blocking call).
//
// How a controller drives it:
//   register_assets once at start (after restore_readiness);
//   then in a loop: next_spawnable / next_syncable until they give nothing, starting a task for
//   each name (an evaluation task evaluates without reused results when is_post_sync holds);
//   sleep until earliest_wakeup() (none: no timer) or until a task ends;
//   timer -> enqueue_due(); an evaluation task ended -> on_evaluate_complete; a sync task ended
//   -> on_sync_complete; each may return a SuspendedEvent to notify.
//   At shutdown readiness() is what to store.
//
// Events, all with target "vesk_core::runtime::serve::state" and field `asset` unless noted:
//   DEBUG "evaluate skipped: upstream not ready"           enqueue_due, a due asset waits
//   INFO  "evaluated" (`ready`) / ERROR "evaluation failed" (`error`)   on_evaluate_complete
//   INFO  "sync completed" (`success`) / ERROR "sync failed" (`error`)  on_sync_complete
//   DEBUG "propagating to downstream" (`downstream` only)  a dependent asked to sync
//   INFO  "asset is Ready, auto-unsuspending"              a ready asset's suspension removed
//   WARN  "failed to write suspended flag" / "failed to remove suspended flag" (`error`)
class ServeState {
 public:
  // The state of a controller whose component has `edges`, with everything else empty. The
  // clocks are borrowed and must outlive the state: `monotonic` for timers and backoff, `utc`
  // for the time written into suspensions.
  ServeState(std::span<const compile::graph::GraphEdge> edges,
             std::shared_ptr<const storage::SuspendedStore> suspended_store,
             const platform::time::MonotonicClock& monotonic, const platform::time::Clock& utc);

  ServeState(const ServeState&) = delete;
  ServeState& operator=(const ServeState&) = delete;

  // --- Start-up ---

  // Takes over stored readiness, replacing what is known (entries of assets of other
  // controllers included; they are kept and stored again at shutdown).
  void restore_readiness(const storage::ReadinessMap& readiness);
  // Registers the controller's assets, in order: each that is not known ready and whose
  // upstreams are all ready is queued for evaluation; each with an interval gets a timer one
  // interval from now; each records whether it may be synced automatically.
  void register_assets(std::span<const AssetEntry> entries);

  // --- Queues ---

  // The next asset to start an evaluation task for, now marked running; nullopt when `limit`
  // tasks (if set) already run or the queue is empty. A queued name whose evaluation already
  // runs is dropped on the way.
  std::optional<std::string> next_spawnable(std::optional<std::uint64_t> limit);
  // The next asset to start a sync task for, now marked syncing; nullopt when `limit` syncs (if
  // set) already run or nothing else is queued. A queued name whose sync already runs keeps its
  // request: it goes back to the end of the queue.
  std::optional<std::string> next_syncable(std::optional<std::uint64_t> limit);

  // Asks for a sync of `name`; true when it was newly queued. Refused (false) for an asset that
  // is not this controller's, is not set for automatic sync or has no onDrift entry, is syncing,
  // is suspended (the store is asked first, for every known asset; a store error counts as not
  // suspended), or whose backoff is running. A request refused only for backoff is remembered
  // and made again, with every check, once the backoff ends (see earliest_wakeup); queuing a
  // request forgets the remembered one.
  bool request_sync(const std::string& name);

  // --- Timer ---

  // When the controller must next call enqueue_due: the earliest of the timed evaluations' due
  // times and the ends of the backoffs that refused a request. nullopt: nothing is timed.
  // O(1).
  std::optional<platform::time::MonoTime> earliest_wakeup() const;
  // Acts on what is due now. First every remembered request whose backoff has ended is made
  // again (request_sync). Then, when the earliest timed asset is due, that one asset gets its next
  // due time one interval from now and is queued for evaluation, unless its evaluation is running
  // (nothing more) or an upstream is not ready (DEBUG "evaluate skipped: upstream not ready"; it
  // is tried again when next due). When several assets are due, earliest_wakeup already lies in
  // the past and the controller calls again at once. O(log n) per asset handled.
  void enqueue_due();

  // --- Completion rules ---

  // Applies the end of an evaluation task. The evaluation leaves the running set and its timer
  // restarts from now. Its number of ready conditions (0 for a failure) is compared, for the
  // first evaluation after a sync of the asset, with the number before: fewer suspends the asset
  // ("degradation after sync: ready conditions {} → {}") and is returned. A ready asset that is
  // suspended is released (and its failure count forgotten); an asset not ready asks for its own
  // sync. An asset that turns ready asks for a sync of each direct dependent, once.
  std::optional<SuspendedEvent> on_evaluate_complete(const EvaluateCompletion& completion);
  // Applies the end of a sync task. The sync leaves the running set; a successful result clears
  // the failure count and backoff, anything else counts a failure and starts a backoff (30 s,
  // doubling, at most 1800 s). The third and every later consecutive failure suspends the asset
  // ("{} consecutive sync failures", with the result's execution id when there is a result) and
  // is returned. In every case the asset is queued for an evaluation that reuses no results.
  std::optional<SuspendedEvent> on_sync_complete(const SyncCompletion& completion);

  // Writes a suspension of `name` with the time now; a failed write is only logged (WARN
  // "failed to write suspended flag"), the caller reports the suspension all the same.
  void suspend_asset(const std::string& name, const std::string& reason,
                     const std::optional<std::string>& execution_id);
  // Removes the suspension of `name` when there is one, and then forgets its failure count and
  // backoff. A store error while checking ends silently; one while removing is logged (WARN
  // "failed to remove suspended flag") and the guard keeps its count.
  void try_auto_unsuspend(const std::string& name);

  // --- Reading ---

  // Whether every direct upstream of `name` is known ready (true without upstreams).
  bool all_upstreams_ready(const std::string& name) const;
  // Whether the next evaluation of `name` is the one that follows a finished sync of it.
  bool is_post_sync(const std::string& name) const { return post_sync_.contains(name); }
  bool is_in_flight(const std::string& name) const { return in_flight_.contains(name); }
  bool is_syncing(const std::string& name) const { return syncing_.contains(name); }
  // The number of ready conditions at the asset's last evaluation; nullopt before the first.
  std::optional<std::size_t> ready_count(const std::string& name) const;
  // Every known readiness, restored entries of other controllers' assets included.
  storage::ReadinessMap readiness() const;
  const queue::WorkQueue& eval_queue() const { return eval_queue_; }
  const queue::WorkQueue& sync_queue() const { return sync_queue_; }
  const scheduler::SchedulerState& scheduler() const { return scheduler_; }
  const guardrail::GuardrailState& guardrail() const { return guardrail_; }
  // When a request refused for backoff will be made again; nullopt when none is remembered.
  std::optional<platform::time::MonoTime> sync_retry_at(const std::string& name) const {
    return sync_retries_.deadline(name);
  }

 private:
  // Whether the asset may be synced automatically.
  struct SyncSettings {
    bool auto_sync = false;
    bool has_on_drift = false;
  };

  void request_dependent_syncs(const std::string& name);

  const platform::time::MonotonicClock& monotonic_;
  const platform::time::Clock& utc_;
  scheduler::SchedulerState scheduler_;
  queue::WorkQueue eval_queue_;
  std::unordered_map<std::string, bool> readiness_;  // no entry: not ready
  std::unordered_set<std::string> in_flight_;        // assets whose evaluation task runs
  graph::EdgeMap downstream_;
  graph::EdgeMap upstream_;
  std::unordered_map<std::string, SyncSettings> entries_;  // exactly this controller's assets
  queue::WorkQueue sync_queue_;
  std::unordered_set<std::string> syncing_;  // assets whose sync task runs
  guardrail::GuardrailState guardrail_;
  // Shared with the other controllers and the stores' other users for the whole serve run.
  std::shared_ptr<const storage::SuspendedStore> suspended_store_;
  std::unordered_map<std::string, std::size_t> ready_counts_;
  std::unordered_set<std::string> post_sync_;
  // Requests refused only for backoff, each due when its backoff ends.
  Deadlines sync_retries_;
};

}  // namespace vesk::runtime::serve::state
