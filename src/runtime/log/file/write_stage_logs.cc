/*
 * Stores the captured output of one stage as a pair of files. write_stage_logs builds the
 * directory and a base name shared by both files, then calls write_file for stdout and after it
 * for stderr, and returns the paths only when both were written and closed without error.
 */
#include "runtime/log/file/write_stage_logs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os/os_error.h"
#include "platform/os/unique_fd.h"
#include "platform/os/write_all.h"
#include "runtime/log/parse_date.h"

namespace vesk::runtime::log::file {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::error_code> write_file(const fs::path& path, std::string_view text) {
  // O_TRUNC removes the rest of a longer earlier text, and O_CLOEXEC keeps the descriptor out of
  // programs started meanwhile by other threads.
  platform::os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(platform::os::last_os_error());
  if (auto written = platform::os::write_all(fd.get(), text); !written) {
    return std::unexpected(written.error());
  }
  // close() reports errors of delayed writes (network file systems): the file is not complete.
  if (::close(fd.release()) != 0) return std::unexpected(platform::os::last_os_error());
  return {};
}

}  // namespace

std::expected<StageLogPaths, std::error_code> write_stage_logs(
    const fs::path& logs_dir, std::string_view asset_name, std::string_view started_at,
    std::string_view date, std::string_view stage, std::string_view stdout_text,
    std::string_view stderr_text) {
  const DateParts parts = split_date(date);
  // A right-hand side starting with '/' would replace `logs_dir` instead of extending it, which is
  // one reason the components must hold no '/'.
  const fs::path directory = logs_dir / asset_name / parts.year / parts.month / parts.day;
  std::error_code error;
  // Directories that already exist are no error, so later stages of the same day pass through here
  // again.
  fs::create_directories(directory, error);
  if (error) return std::unexpected(error);

  std::string base(started_at);
  // A start ending in "10:20:30Z" with stage "run" gives file names ending in
  // "10-20-30Z_run.stdout" and "10-20-30Z_run.stderr".
  for (char& c : base) {
    if (c == ':') c = '-';
  }
  base += '_';
  base += stage;
  StageLogPaths paths{directory / (base + ".stdout"), directory / (base + ".stderr")};
  if (auto written = write_file(paths.stdout_path, stdout_text); !written) {
    return std::unexpected(written.error());
  }
  if (auto written = write_file(paths.stderr_path, stderr_text); !written) {
    return std::unexpected(written.error());
  }
  return paths;
}

}  // namespace vesk::runtime::log::file
