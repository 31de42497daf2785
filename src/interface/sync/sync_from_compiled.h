#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "interface/sync/sync_proposal.h"
#include "platform/task/runtime.h"
#include "runtime/config/load_config.h"
#include "runtime/duration/duration.h"
#include "runtime/sync/run_sync_workflow.h"
#include "runtime/sync/sync_error.h"
#include "runtime/sync/sync_execution_result.h"

namespace vesk::interface::sync {

struct SyncFromCompiledInputs {
  std::string compiled_asset_text;    // the "_yaml" of a proposal
  std::string sync_type;              // must be exactly "sync"
  std::optional<std::string> stages;  // a stage selection; none runs every stage and re-evaluates
  std::optional<std::filesystem::path> cache_dir;  // the re-evaluation's evaluation cache
  // The project file whose backend, state directory and `lockTtlSeconds` name the sync lock, as
  // the command read it: "vesk.yaml" of the current directory.
  runtime::config::LoadedConfig project;
  // The time limit of a stage, connection or condition that sets none: the project file's
  // `defaultTimeout` (config::default_timeout_of).
  runtime::duration::Duration default_timeout;
  bool force = false;  // skip the dbt Cloud preflight
  // How many of the host's interrupts had been announced when the command began
  // (platform::process::host_interrupts_announced): the wait for unanswered lock requests counts
  // the Ctrl-Cs that came after.
  std::uint64_t interrupts_before = 0;
};

// What execute_sync_proposal is asked: the proposal as the host hands it back, and its options.
struct ExecuteProposalRequest {
  std::string proposal_json;
  std::string sync_type;
  std::optional<std::string> stages{};
  std::optional<std::filesystem::path> cache_dir{};
  bool force = false;
};

// Runs the sync of one compiled asset on the road of every sync (runtime::sync::run_sync, whose
// header holds the road's contract: the lock, the release on every way out, the errors) and
// answers with the result as compact JSON ({"executionId","assetName","syncType","stages",
// "success"}).
//
// In this order, each failure returning at once: the compiled text parses ("failed to parse
// compiled asset: {}"); the sync type is "sync" ("invalid sync_type: {}"); the stage selection
// parses ("stage '{}' is not defined in sync spec"); the sync lock of `project` is built
// (storage::lock::build_sync_lock; "lock storage error: {}", a backend type it does not know
// shown as "lock storage error: I/O error: unknown backend type: {}"). Then run_sync with
// `hooks` and the one-shot sync's inputs: one attempt at the lock named after the asset, under a
// fresh holder id, recording nothing, with the events of the lock under
// "vesk_core::interface::sync"; every step of the workflow (the dbt Cloud preflight unless
// `force`, the row counts, the stages, the re-evaluation into `cache_dir` when no stage selection
// was given). A lock that an unanswered request of the acquire or release left behind is released
// before the call returns, which waits out the while in which such a request may still take the
// lock (lock::SyncLock::release_unanswered: its last try starts at most 35 seconds after the
// request went out), or in which a release that failed for a reason that may pass is tried again
// (30 seconds after its first try). That wait begins with WARN "waiting for unanswered sync lock
// requests, which the bucket may still carry out and so leave a lock; Ctrl-C ends the call after
// the wait, a second Ctrl-C ends the wait at once" (or, after a first Ctrl-C, "...; Ctrl-C again
// ends the wait at once") with `up_to`, its longest in whole seconds ("28s"); the first host
// interrupt since `inputs.interrupts_before` lets it go on. The second ends the lock's bucket
// request under way, the sync's own acquire or release included, after which no other is sent (a
// create so cut short may still land), and ends the wait at once or skips it; one that comes while
// the lock is held leaves the release to be sent, which the next Ctrl-C ends
// (InterruptibleSyncLock). Then WARN "sync locks that unanswered requests may have left stay until
// their time-to-live" (`locks`) when some may still stand, and an ERROR for the sync's own lock if
// it could not be released (or its release could not be sent). run_sync's error is returned
// unchanged; a result that cannot be written is "serialization error: {}". Blocks the calling
// thread, which must not be one of `runtime`'s workers for short work.
std::expected<std::string, runtime::sync::SyncError> sync_from_compiled(
    platform::task::Runtime& runtime, const SyncFromCompiledInputs& inputs,
    const runtime::sync::SyncWorkflowHooks& hooks = {});

// The command execute_sync_proposal: one proposal read before any sync work begins, then synced
// on a thread of the host's runtime while the host waits. The host's interrupts reach the running
// stage the one way every waiting thing takes (platform/process/host_interrupts.h): the execution
// watches them from `read` on, so that one announced before a stage starts reaches it too, and
// the wait for unanswered lock requests counts them from there.
class ProposalExecution {
 public:
  // Reads the proposal text once (read_proposal), then "vesk.yaml" of the current directory once:
  // its `defaultTimeout` (the default, with a warning, when the file does not load) and the file
  // itself, whose failure to load sync_from_compiled reports when it builds the sync lock.
  static std::expected<ProposalExecution, ProposalError> read(
      const ExecuteProposalRequest& request);

  // sync_from_compiled of the proposal on the calling thread, a thread of `runtime`'s pool for
  // blocking calls: `stop` abandons the running stage (see command::StageControl), and each
  // host interrupt announced since `read` reaches it: SIGINT to the running stage's process group
  // (it has a group of its own, which the terminal no longer reaches), or to the next stage as
  // soon as it starts.
  std::expected<std::string, runtime::sync::SyncError> run(platform::task::Runtime& runtime,
                                                           std::stop_token stop) const;

 private:
  ProposalExecution(SyncFromCompiledInputs inputs, runtime::sync::SyncWorkflowHooks hooks)
      : inputs_(std::move(inputs)), hooks_(std::move(hooks)) {}

  SyncFromCompiledInputs inputs_;
  runtime::sync::SyncWorkflowHooks hooks_;  // made by read: its stages' watch starts there
};

// Compact JSON text of the result; a failure is "serialization error: {}".
std::expected<std::string, runtime::sync::SyncError> serialize(
    const runtime::sync::SyncExecutionResult& result);

}  // namespace vesk::interface::sync
