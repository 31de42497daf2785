#include "platform/os/directory_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/os/unique_fd.h"
#include "support/temp_dir.h"

namespace vesk::platform::os {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Whether another open of `dir` could take the lock now (it never waits).
bool free_to_take(const fs::path& dir) {
  const UniqueFd other(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!other) return false;
  return ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST(LockDirectory, HeldUntilItsDescriptorCloses) {
  TempDir dir;
  {
    auto lock = lock_directory(dir.path());
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_FALSE(free_to_take(dir.path()));
  }
  EXPECT_TRUE(free_to_take(dir.path()));
}

TEST(LockDirectory, ReportsWhatCannotBeLocked) {
  TempDir dir;
  struct Row {
    const char* name;
    fs::path path;
    std::errc error;
  };
  const Row rows[] = {
      {"missing", dir.path() / "missing", std::errc::no_such_file_or_directory},
      {"file", dir.write("file", "x"), std::errc::not_a_directory},
      // Cut at the NUL, the path would name the directory itself.
      {"nul_in_path", dir.path().native() + std::string("\0x", 2), std::errc::invalid_argument},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto lock = lock_directory(row.path);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), row.error);
  }
  EXPECT_TRUE(free_to_take(dir.path()));
}

}  // namespace
}  // namespace vesk::platform::os
