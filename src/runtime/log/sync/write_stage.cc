/*
 * Stores one stage's output as two files and then as a database row that points to them. The date
 * cut from the start time is checked first and serves both the files and the row, so a malformed
 * timestamp fails before anything is written.
 */
#include "runtime/log/sync/write_stage.h"

#include <utility>

#include "platform/os/os_error.h"
#include "platform/text/lossy_utf8.h"
#include "runtime/log/parse_date.h"

namespace vesk::runtime::log::sync {
namespace {

std::unexpected<LogError> sqlite_error(platform::sqlite::SqliteError error) {
  return std::unexpected(LogError{LogError::Sqlite{std::move(error)}});
}

}  // namespace

std::expected<file::StageLogPaths, LogError> write_stage(platform::sqlite::Statement& insert,
                                                         const std::filesystem::path& logs_dir,
                                                         std::string_view execution_id,
                                                         std::string_view asset_name,
                                                         const StageLogRecord& stage) {
  auto date = parse_date(stage.started_at);
  if (!date) return std::unexpected(std::move(date.error()));
  const std::string_view stage_text = stage.stage;
  // The files come before the row, so a failed write never leaves a row naming them.
  auto paths = file::write_stage_logs(logs_dir, asset_name, stage.started_at, *date, stage_text,
                                      stage.stdout_text, stage.stderr_text);
  if (!paths) {
    return std::unexpected(LogError{LogError::Io{platform::os::os_error_text(paths.error())}});
  }

  platform::sqlite::ResetOnExit reset(insert);
  // Native path bytes need not be valid UTF-8; the row gets a lossy text form, while the caller
  // gets the paths unchanged.
  const std::string stdout_path = platform::text::decode_utf8_lossy(paths->stdout_path.native());
  const std::string stderr_path = platform::text::decode_utf8_lossy(paths->stderr_path.native());
  // All ten binds run before the loop looks at the first result, so the error returned is that of
  // the lowest-numbered parameter that failed.
  for (auto bound : {insert.bind_text(1, execution_id), insert.bind_text(2, stage_text),
                     insert.bind_text(3, asset_name), insert.bind_text(4, "sync"),
                     insert.bind_text(5, stage.started_at), insert.bind_text(6, stage.finished_at),
                     insert.bind_int64(7, stage.exit_code), insert.bind_text(8, stdout_path),
                     insert.bind_text(9, stderr_path), insert.bind_text(10, *date)}) {
    if (!bound) return sqlite_error(std::move(bound.error()));
  }
  if (auto done = insert.run(); !done) return sqlite_error(std::move(done.error()));
  return std::move(*paths);
}

}  // namespace vesk::runtime::log::sync
