#pragma once

#include <expected>
#include <string_view>

#include "runtime/duration/duration.h"
#include "runtime/kind/sync_spec.h"
#include "runtime/sync/command/stage_control.h"
#include "runtime/sync/stage.h"
#include "runtime/sync/sync_error.h"
#include "runtime/sync/sync_execution_result.h"

namespace vesk::runtime::sync::command {

// Runs one stage as a child process and waits for it. Blocks the calling thread (run it on the
// pool for blocking calls).
//
// The child: program `step.args[0]` (looked up in the PATH of its own environment when it holds
// no '/'), the other elements as its arguments, no shell; standard input the null device; both
// output streams captured and drained together, to their end (a descendant that keeps them open
// is waited for too); the host's working directory; exactly the environment of
// build_subprocess_env with no identity and the step's `env`, plus "VESK_EXECUTION_ID" (the
// execution id) and "TRACEPARENT" (a fresh span under the execution's trace), which replace the
// step's entries of those names. The step's `identity` is not used.
//
// The result: the exit code (-1 when a signal ended the child), both streams decoded as UTF-8
// with ill-formed bytes replaced, the start time (before the environment was built) and the
// finish time (after the child ended) as RFC 3339 UTC, and a copy of `step.args`. A non-zero
// exit is a result, not an error.
//
// Errors: SubprocessEnv (nothing started), Spawn "{program}: {reason}" (also for a step without
// arguments), StepTimeout when the child is still running `timeout` after it started (it is
// killed with its whole process group first; a timeout too large to reach means none), Io when
// waiting or reading fails or the caller abandons the stage (`control.stop`; the group is killed).
std::expected<StageResult, SyncError> execute_step(const kind::SyncStep& step, Stage stage,
                                                   std::string_view execution_id,
                                                   const duration::Duration& timeout,
                                                   const StageControl& control = {});

}  // namespace vesk::runtime::sync::command
