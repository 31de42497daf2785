#include "platform/os/directory_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/os/unique_fd.h"
#include "support/proc_table.h"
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

// Whether /proc/locks shows a process waiting for the flock of the file with inode `inode`.
bool flock_waiter_on(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string suffix = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(suffix) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A thread that finds the lock held by another thread of its process waits for it in the
// process, not in the kernel's queue of the flock, and gets it once the holder lets go.
TEST(LockDirectory, AThreadWaitsForAnotherInItsProcess) {
  TempDir dir;
  auto held = std::make_optional(lock_directory(dir.path()));
  ASSERT_TRUE(*held);
  std::atomic<bool> taken{false};
  std::jthread waiter([&] {
    auto lock = lock_directory(dir.path() / ".");
    taken = lock.has_value();
  });
  ASSERT_TRUE(test_support::eventually([&] { return threads_waiting_for(dir.path()) == 1; }));
  struct stat info {};
  ASSERT_EQ(::stat(dir.path().c_str(), &info), 0);
  EXPECT_FALSE(flock_waiter_on(info.st_ino));
  EXPECT_FALSE(taken);
  held.reset();
  waiter.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(threads_waiting_for(dir.path()), 0);
}

// Threads of one process queue for the directory, by whichever name they reach it: never two
// inside at once, and every one gets its turn.
TEST(LockDirectory, ThreadsTakeItInTurn) {
  TempDir dir;
  const fs::path names[] = {dir.path(), dir.path() / ".", dir.path() / "sub" / ".."};
  fs::create_directory(dir.path() / "sub");
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  int turns = 0;  // guarded by the lock alone
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          auto lock = lock_directory(names[(t + i) % 3]);
          if (!lock) {
            overlapped = true;
            return;
          }
          if (inside.fetch_add(1) != 0) overlapped = true;
          ++turns;
          std::this_thread::yield();
          inside.fetch_sub(1);
        }
      });
    }
  }
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(turns, 300);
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
