/*
 * Copies a finished sync's result into the record that the log store takes, stage by stage in the
 * order they ran. The result is only read, so the caller can go on using it afterwards.
 */
#include "runtime/sync/log_record.h"

#include <string>

namespace vesk::runtime::sync {

log::SyncLogRecord to_log_record(const SyncExecutionResult& result) {
  log::SyncLogRecord record{.execution_id = result.execution_id, .asset_name = result.asset_name};
  record.stages.reserve(result.stages.size());
  for (const StageResult& stage : result.stages) {
    // A failed stage is recorded like the others; its exit code is what tells it apart.
    record.stages.push_back(log::StageLogRecord{.stage = std::string(stage.stage.text()),
                                                .exit_code = stage.exit_code,
                                                .stdout_text = stage.stdout_text,
                                                .stderr_text = stage.stderr_text,
                                                .started_at = stage.started_at,
                                                .finished_at = stage.finished_at});
  }
  return record;
}

}  // namespace vesk::runtime::sync
