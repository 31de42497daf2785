#pragma once

#include "runtime/log/sync_log_record.h"
#include "runtime/sync/sync_execution_result.h"

namespace vesk::runtime::sync {

// What the log store records of a finished sync: its ids and, per stage in order, the stage's
// text, exit code, both outputs and both times. The arguments and the outcome are not logged.
log::SyncLogRecord to_log_record(const SyncExecutionResult& result);

}  // namespace vesk::runtime::sync
