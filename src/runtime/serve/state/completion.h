#pragma once

#include <string>
#include <variant>

#include "runtime/serve/state/evaluate_outcome.h"
#include "runtime/sync/sync_error.h"
#include "runtime/sync/sync_execution_result.h"

namespace vesk::runtime::serve::state {

// A task that ended without its result: an exception escaped it, or it could not be started.
// The completion rules take it as a failed evaluation or sync of the task's asset, so the asset
// leaves the running set and its slot is free again. A task cancelled at shutdown or by an abort
// is not reported at all.
struct TaskFailure {
  std::string message;  // what went wrong, shown as the failure's error text
};

// The end of one evaluation task, as the controller hands it to the completion rules.
struct EvaluateCompletion {
  std::string asset;
  std::variant<EvaluateOutcome, TaskFailure> end;
};

// The end of one sync task: the sync's result (which may report failed stages), the error that
// ended the sync, or a failure of the task itself.
struct SyncCompletion {
  std::string asset;
  std::variant<sync::SyncExecutionResult, sync::SyncError, TaskFailure> end;
};

// A suspension made by the completion rules, for the controller to notify.
struct SuspendedEvent {
  std::string asset;
  std::string reason;  // the reason written into the suspension

  bool operator==(const SuspendedEvent&) const = default;
};

}  // namespace vesk::runtime::serve::state
