#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vesk::runtime::log::file {

struct StageLogPaths {
  std::filesystem::path stdout_path;
  std::filesystem::path stderr_path;
};

// Writes a stage's captured output to two files in a tree partitioned by asset and start day:
//   {logs_dir}/{asset}/{year}/{month}/{day}/{started_at with ':' as '-'}_{stage}.stdout
// and ".stderr" beside it, year, month and day cut from `date` (of parse_date). The directories
// are created as needed (0777 before the umask); each file is created or truncated and holds the
// text exactly, an empty text giving an empty file. A second write with the same names replaces
// the earlier files. The paths are absolute exactly when `logs_dir` is.
//
// REQUIRES: `asset_name`, the date parts and `started_at` are safe as path components (no '/',
// no NUL, not ".."), which the log store checks before it calls this.
// Failure: the first failing step's error (directory, stdout file, stderr file); what was written
// before it stays, and the stderr file is not written when the stdout file failed.
std::expected<StageLogPaths, std::error_code> write_stage_logs(
    const std::filesystem::path& logs_dir, std::string_view asset_name, std::string_view started_at,
    std::string_view date, std::string_view stage, std::string_view stdout_text,
    std::string_view stderr_text);

}  // namespace vesk::runtime::log::file
