#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/sqlite/statement.h"
#include "runtime/log/file/write_stage_logs.h"
#include "runtime/log/log_error.h"
#include "runtime/log/sync_log_record.h"

namespace vesk::runtime::log::sync {

// The SQL that `insert` must hold: one `sync_logs` row with every column.
inline constexpr std::string_view insert_stage_sql =
    "INSERT INTO sync_logs (execution_id, stage, asset_name, sync_type, started_at, finished_at, "
    "exit_code, stdout_path, stderr_path, date) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// Records one stage of a sync inside the caller's transaction: writes its two output files below
// `logs_dir`, then inserts its row through `insert` (a statement of insert_stage_sql).
// REQUIRES: the asset name and the stage's start were checked by the caller.
// Failure: InvalidTimestamp, Io (the files), Sqlite (the row); files written stay.
std::expected<file::StageLogPaths, LogError> write_stage(platform::sqlite::Statement& insert,
                                                         const std::filesystem::path& logs_dir,
                                                         std::string_view execution_id,
                                                         std::string_view asset_name,
                                                         const StageLogRecord& stage);

}  // namespace vesk::runtime::log::sync
