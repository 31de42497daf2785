#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::runtime::log {

// One executed stage of a sync, as the log records it: a row of `sync_logs` and two output files.
struct StageLogRecord {
  std::string stage;  // "pre", "run" or "post": the row's stage and the files' suffix
  // The exit code (0 to 255), or -1 when a signal ended the child.
  std::int32_t exit_code = 0;
  std::string stdout_text;  // written to the ".stdout" file
  std::string stderr_text;  // written to the ".stderr" file
  std::string started_at;   // RFC 3339: names the files and, by its day, their directory
  std::string finished_at;  // RFC 3339
};

// One finished sync, as the log records it: its stages in the order they ran.
struct SyncLogRecord {
  std::string execution_id;
  std::string asset_name;
  std::vector<StageLogRecord> stages{};
};

}  // namespace vesk::runtime::log
