/*
 * Resolves a program name to a path by trying each search path entry in order. The first candidate
 * that check_runnable accepts wins; a refused one only influences which error is returned at the
 * end.
 */
#include "platform/process/program_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace vesk::platform::process {
namespace {

namespace fs = std::filesystem;

// errno of a failed look at `candidate`, or 0 when it is a file the caller may run.
int check_runnable(const std::string& candidate) {
  struct stat info {};
  if (::stat(candidate.c_str(), &info) != 0) return errno;
  // Directories usually carry execute permission too, so the permission check alone would accept
  // them.
  if (!S_ISREG(info.st_mode)) return EACCES;
  // AT_EACCESS checks with the effective user and group, as exec does, instead of the real ones.
  if (::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

}  // namespace

std::expected<std::string, int> find_program(const std::string& program,
                                             const std::string& search_path,
                                             const fs::path& base_directory) {
  if (program.empty()) return std::unexpected(ENOENT);
  // Returned without a check, so a missing file shows only when it is run.
  if (program.find('/') != std::string::npos) return program;

  bool found_unrunnable = false;
  std::string_view rest = search_path;
  for (;;) {
    const size_t colon = rest.find(':');
    // "/a::/b" yields "/a", "" and "/b"; without a colon, substr takes all that is left.
    std::string_view entry = rest.substr(0, colon);
    std::string directory = entry.empty() ? std::string(".") : std::string(entry);
    if (directory.front() != '/' && !base_directory.empty()) {
      directory = (base_directory / directory).string();
    }
    std::string candidate = directory + "/" + program;
    const int error = check_runnable(candidate);
    if (error == 0) return candidate;
    if (error == EACCES) found_unrunnable = true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::unexpected(found_unrunnable ? EACCES : ENOENT);
}

}  // namespace vesk::platform::process
