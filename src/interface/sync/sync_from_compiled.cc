#include "interface/sync/sync_from_compiled.h"

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

#include "interface/sync/interruptible_sync_lock.h"
#include "platform/id/generate_uuid.h"
#include "platform/log/logger.h"
#include "platform/process/host_interrupts.h"
#include "platform/time/monotonic_clock.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/storage/lock/build_sync_lock.h"
#include "runtime/sync/run_sync.h"
#include "runtime/sync/stage.h"
#include "runtime/sync/sync_type.h"

namespace vesk::interface::sync {
namespace {

using runtime::sync::SyncError;

constexpr std::string_view log_target = "vesk_core::interface::sync";
constexpr std::string_view waiting =
    "waiting for unanswered sync lock requests, which the bucket may still carry out and so leave "
    "a lock; Ctrl-C ends the call after the wait, a second Ctrl-C ends the wait at once";
constexpr std::string_view waiting_interrupted =
    "waiting for unanswered sync lock requests, which the bucket may still carry out and so leave "
    "a lock; Ctrl-C again ends the wait at once";

// Releases, on every way out of the call, the lock that an unanswered request of the call may
// have left behind, waiting out the while in which such a request may still take the lock
// (lock::SyncLock::release_unanswered): the lock handle ends with the call, so no later request of
// this process would find it. A person at the terminal is told how long the wait may take, and
// ends it with a second Ctrl-C; the first one ends the call once the wait is over (the module's
// entry raises it). A second Ctrl-C that came before the wait skips it. Either way the guard then
// says what may stand.
class UnansweredLockRelease {
 public:
  // `lock` is borrowed and must outlive the guard; `second_interrupt` is stopped by the call's
  // second Ctrl-C; `interrupts_before` counts the host's interrupts announced before the call.
  UnansweredLockRelease(const runtime::storage::lock::SyncLock& lock,
                        std::stop_token second_interrupt, std::uint64_t interrupts_before)
      : lock_(lock),
        second_interrupt_(std::move(second_interrupt)),
        interrupts_before_(interrupts_before) {}
  UnansweredLockRelease(const UnansweredLockRelease&) = delete;
  UnansweredLockRelease& operator=(const UnansweredLockRelease&) = delete;
  ~UnansweredLockRelease();

 private:
  const runtime::storage::lock::SyncLock& lock_;
  std::stop_token second_interrupt_;
  std::uint64_t interrupts_before_;
};

UnansweredLockRelease::~UnansweredLockRelease() {
  if (const auto until = lock_.unanswered_settled_by();
      until && !second_interrupt_.stop_requested()) {
    const auto wait =
        std::chrono::ceil<std::chrono::seconds>(*until - platform::time::monotonic_clock().now());
    if (wait.count() > 0) {
      const bool interrupted = platform::process::host_interrupts_announced() > interrupts_before_;
      platform::log::warn(log_target, interrupted ? waiting_interrupted : waiting,
                          {{"up_to", fmt::format("{}s", wait.count())}});
    }
  }
  const std::size_t left = lock_.release_unanswered(std::nullopt, second_interrupt_);
  if (left > 0) {
    platform::log::warn(
        log_target,
        "sync locks that unanswered requests may have left stay until their time-to-live",
        {{"locks", left}});
  }
}

}  // namespace

std::expected<std::string, SyncError> serialize(const runtime::sync::SyncExecutionResult& result) {
  auto written = runtime::sync::write_compact(result);
  if (!written) {
    return std::unexpected(SyncError{SyncError::Serialization{written.error().to_string()}});
  }
  return std::move(*written);
}

std::expected<std::string, SyncError> sync_from_compiled(
    platform::task::Runtime& runtime, const SyncFromCompiledInputs& inputs,
    const runtime::sync::SyncWorkflowHooks& hooks) {
  auto asset = runtime::compile::parse_compiled_asset(inputs.compiled_asset_text);
  if (!asset) {
    return std::unexpected(SyncError{SyncError::ParseCompiledAsset{asset.error().to_string()}});
  }
  if (auto type = runtime::sync::parse_sync_type(inputs.sync_type); !type) {
    return std::unexpected(std::move(type.error()));
  }
  auto filter = runtime::sync::parse_stage_filter(inputs.stages);
  if (!filter) return std::unexpected(std::move(filter.error()));

  // The stop of the lock's bucket requests: once requested, the request under way ends and no
  // other is sent.
  std::stop_source lock_requests;
  auto project_lock =
      runtime::storage::lock::build_sync_lock(inputs.project, lock_requests.get_token());
  if (!project_lock) {
    return std::unexpected(SyncError{SyncError::LockStorage{std::move(project_lock.error())}});
  }
  const InterruptibleSyncLock sync_lock(*project_lock->lock, lock_requests,
                                        inputs.interrupts_before);
  const runtime::sync::SyncLockPlan lock{.lock = &sync_lock,
                                         .name = asset->name(),
                                         .ttl = project_lock->ttl,
                                         .holder_id = platform::id::generate_uuid(),
                                         .log_target = log_target,
                                         .max_attempts = 1u,
                                         .retry_interval_secs = 0u};
  const runtime::sync::SyncWorkflowInputs workflow{.default_timeout = inputs.default_timeout,
                                                   .stage_filter = std::move(*filter),
                                                   .dbt_cloud_preflight = !inputs.force,
                                                   .row_counts = true,
                                                   .re_evaluate = true,
                                                   .cache_dir = inputs.cache_dir};
  // Runs after run_sync's own release, so that the release's lost answer is seen to too.
  const UnansweredLockRelease unanswered(
      sync_lock, platform::process::host_interrupt_number(inputs.interrupts_before + 2),
      inputs.interrupts_before);
  auto result = runtime::sync::run_sync(runtime, lock, *asset, workflow, hooks);
  if (!result) return std::unexpected(std::move(result.error()));
  return serialize(*result);
}

std::expected<ProposalExecution, ProposalError> ProposalExecution::read(
    const ExecuteProposalRequest& request) {
  auto proposal = read_proposal(request.proposal_json);
  if (!proposal) return std::unexpected(std::move(proposal.error()));
  runtime::config::LoadedConfig project = runtime::config::load_config(".");
  runtime::duration::Duration default_timeout =
      runtime::config::default_timeout_of(project, runtime::config::project_file_name);
  return ProposalExecution(
      SyncFromCompiledInputs{
          .compiled_asset_text = std::move(proposal->compiled_asset_text),
          .sync_type = request.sync_type,
          .stages = request.stages,
          .cache_dir = request.cache_dir,
          .project = std::move(project),
          .default_timeout = std::move(default_timeout),
          .force = request.force,
          .interrupts_before = platform::process::host_interrupts_announced(),
      },
      runtime::sync::SyncWorkflowHooks{});
}

std::expected<std::string, SyncError> ProposalExecution::run(platform::task::Runtime& runtime,
                                                             std::stop_token stop) const {
  runtime::sync::SyncWorkflowHooks hooks = hooks_;
  hooks.control.stop = std::move(stop);
  return sync_from_compiled(runtime, inputs_, hooks);
}

}  // namespace vesk::interface::sync
