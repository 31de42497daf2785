/*
 * Builds a file under a temporary name beside its final one and renames it into place. The order
 * is create, any number of writes, then one commit, which closes the descriptor. Until the rename
 * succeeds the object owns the temporary file, so an early return anywhere removes it through the
 * destructor.
 */
#include "platform/os/pending_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

namespace vesk::platform::os {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// A suffix that another writer of the same name, in this process or another, will not pick.
std::string random_suffix() {
  // The random value fills the low 32 bits of the seed and the pid the high ones, so neither masks
  // the other.
  thread_local std::mt19937_64 engine{std::random_device{}() ^
                                      (static_cast<std::uint64_t>(::getpid()) << 32)};
  return fmt::format("{:016x}", engine());
}

}  // namespace

PendingFile::PendingFile(UniqueFd fd, fs::path temp, fs::path final_path)
    : fd_(std::move(fd)), temp_(std::move(temp)), final_(std::move(final_path)) {}

// The source is marked committed, so its destructor does not unlink the file that now belongs to
// the new object.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      temp_(std::move(other.temp_)),
      final_(std::move(other.final_)),
      committed_(std::exchange(other.committed_, true)) {}

PendingFile::~PendingFile() {
  if (committed_) return;
  fd_.reset();
  ::unlink(temp_.c_str());
}

std::expected<PendingFile, std::error_code> PendingFile::create(const fs::path& final_path) {
  // The same directory means the same file system, which rename needs.
  const fs::path directory = final_path.parent_path();
  // For "a.json" the temporary name is ".a.json.tmp-" and 16 hex digits.
  const std::string prefix = "." + final_path.filename().native() + ".tmp-";
  for (int attempt = 0;; ++attempt) {
    fs::path temp = directory / (prefix + random_suffix());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return PendingFile(UniqueFd(fd), std::move(temp), final_path);
    // Only a name clash is retried; attempt runs from 0 to 8, so the ninth clash is returned as
    // EEXIST.
    if (errno != EEXIST || attempt == 8) return std::unexpected(last_error());
  }
}

std::expected<void, std::error_code> PendingFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // write may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> PendingFile::commit(Durability durability) {
  // Flushed before the rename, so that after a crash the final name does not lead to data that
  // never reached the disk.
  if (durability == Durability::flush_to_disk && ::fsync(fd_.get()) != 0) {
    return std::unexpected(last_error());
  }
  // close(2) reports late write errors (disk full on some file systems); the descriptor is gone
  // either way.
  if (::close(fd_.release()) != 0 && errno != EINTR) return std::unexpected(last_error());
  if (::rename(temp_.c_str(), final_.c_str()) != 0) return std::unexpected(last_error());
  // Set only here, so each failure above leaves the temporary file to the destructor.
  committed_ = true;
  return {};
}

std::expected<void, std::error_code> write_file_atomically(const fs::path& path,
                                                           std::string_view bytes,
                                                           PendingFile::Durability durability) {
  auto file = PendingFile::create(path);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit(durability);
}

}  // namespace vesk::platform::os
