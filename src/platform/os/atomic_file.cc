#include "platform/os/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>

#include "platform/os/nul.h"
#include "platform/os/os_error.h"
#include "platform/os/unique_fd.h"
#include "platform/os/write_all.h"

namespace vesk::platform::os {
namespace {

namespace fs = std::filesystem;

// A NUL would end the path early at the C interface, so that another file were written.
std::optional<std::error_code> refuse_nul(const fs::path& path) {
  if (!contains_nul(path.native())) return std::nullopt;
  return std::make_error_code(std::errc::invalid_argument);
}

std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
    return bits;
  }
  // Without the kernel's generator the pid and the counter still keep names apart.
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

}  // namespace

std::string temporary_file_name() {
  // Process-wide so that two threads never draw the same number; reset by nothing.
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format(".vesk-tmp-{}-{}-{:016x}.tmp", ::getpid(), counter.fetch_add(1),
                     random_bits());
}

std::expected<TemporaryFile, std::error_code> TemporaryFile::create(const fs::path& dir,
                                                                    std::string_view bytes,
                                                                    bool sync) {
  if (auto refused = refuse_nul(dir)) return std::unexpected(*refused);
  UniqueFd fd;
  fs::path path;
  // A clash with another writer's name is all but impossible; a few fresh names settle it.
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    path = dir / temporary_file_name();
    fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) return std::unexpected(last_os_error());
  }
  if (!fd) return std::unexpected(std::make_error_code(std::errc::file_exists));
  TemporaryFile file(std::move(path));
  if (auto written = write_all(fd.get(), bytes); !written) return std::unexpected(written.error());
  if (sync && ::fsync(fd.get()) != 0) return std::unexpected(last_os_error());
  // A failing close can report a failed write-back (on network file systems, for one).
  if (::close(fd.release()) != 0 && errno != EINTR) return std::unexpected(last_os_error());
  return file;
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, std::error_code> TemporaryFile::rename_to(const fs::path& target) {
  if (auto refused = refuse_nul(target)) return std::unexpected(*refused);
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(last_os_error());
  path_.clear();
  return {};
}

std::expected<void, std::error_code> replace_file(const fs::path& path, std::string_view bytes,
                                                  Flush flush) {
  if (auto refused = refuse_nul(path)) return std::unexpected(*refused);
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto file = TemporaryFile::create(dir, bytes, flush == Flush::before_rename);
  if (!file) return std::unexpected(file.error());
  return file->rename_to(path);
}

std::expected<void, std::error_code> flush_file_system(const fs::path& path) {
  if (auto refused = refuse_nul(path)) return std::unexpected(*refused);
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_os_error());
  if (::syncfs(fd.get()) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace vesk::platform::os
