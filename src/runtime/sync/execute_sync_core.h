#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "runtime/duration/duration.h"
#include "runtime/kind/sync_spec.h"
#include "runtime/sync/command/stage_control.h"
#include "runtime/sync/stage.h"
#include "runtime/sync/sync_error.h"
#include "runtime/sync/sync_execution_result.h"

namespace vesk::runtime::sync {

// The time limit of one step: its own `timeout`, else the spec's, else `default_timeout`.
const duration::Duration& effective_timeout(const kind::SyncSpec& spec, const kind::SyncStep& step,
                                            const duration::Duration& default_timeout);

// Runs the stages of one sync, strictly one after another, each through command::execute_step
// under its effective timeout. Blocks the calling thread (run it on the pool for blocking calls);
// takes no lock (the caller holds the asset's sync lock) and writes no log.
//
// Makes a new execution id (platform::id::generate_uuid), selects the stages (select_stages with
// `filter`) and runs them in order. A stage that exits with a code other than 0, or is ended by a
// signal, ends the sync: its result is kept, `success` is false and no further stage starts. A
// filter that leaves no stage gives an empty, successful result.
//
// Errors: the first stage's SyncError (SubprocessEnv, Spawn, Io, StepTimeout) ends the sync at
// once; the results of earlier stages are not returned.
std::expected<SyncExecutionResult, SyncError> execute_sync_core(
    std::string_view asset_name, const kind::SyncSpec& spec,
    const std::optional<std::vector<Stage>>& filter, const duration::Duration& default_timeout,
    const command::StageControl& control = {});

// Runs the stages of a sync as execute_sync_core does: execute_sync_core itself in production;
// tests hand in their own.
using StageRunner = std::function<std::expected<SyncExecutionResult, SyncError>(
    std::string_view asset_name, const kind::SyncSpec& spec,
    const std::optional<std::vector<Stage>>& filter, const duration::Duration& default_timeout,
    const command::StageControl& control)>;

}  // namespace vesk::runtime::sync
