#include "platform/os/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/os/unique_fd.h"
#include "support/temp_dir.h"

namespace vesk::platform::os {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(ReadFile, ReadsEveryByte) {
  TempDir dir;
  struct Row {
    const char* name;
    std::string content;
  };
  std::string large;  // longer than one read, and not a multiple of it
  for (int i = 0; large.size() < 200'000; ++i) large += std::to_string(i) + '\n';
  // Read in parts on several threads; each part's place shows in its bytes.
  std::string huge;
  for (int i = 0; huge.size() < (std::size_t{40} << 20) + 123; ++i) {
    huge += std::to_string(i) + '\n';
  }
  const Row rows[] = {
      {"empty", ""},
      {"bytes_kept_as_they_are", std::string("a\0b\xFF\r\n", 6)},
      {"longer_than_one_read", large},
      {"read_in_parts", huge},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = dir.write(row.name, row.content);
    auto content = read_file(path);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_TRUE(*content == row.content);
    EXPECT_GE(content->capacity(), content->size() + spare_capacity);
    auto regular = read_regular_file(path);
    ASSERT_TRUE(regular && *regular);
    EXPECT_TRUE(**regular == row.content);
  }
}

TEST(ReadFile, ReportsTheOsError) {
  TempDir dir;
  struct Row {
    const char* name;
    fs::path path;
    std::errc error;
  };
  const Row rows[] = {
      {"missing", dir.path() / "missing.yaml", std::errc::no_such_file_or_directory},
      {"directory", dir.path(), std::errc::is_a_directory},
      {"parent_is_a_file", dir.write("file", "x") / "child", std::errc::not_a_directory},
      // Cut at the NUL, the path would name the file just written.
      {"nul_in_path", dir.write("config", "x").native() + std::string("\0.bak", 5),
       std::errc::invalid_argument},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto content = read_file(row.path);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error(), row.error);
  }
}

// A FIFO without a writer would block the read for good and /dev/zero would never end: neither
// is read. A regular file reached through a link is.
TEST(ReadRegularFile, ReadsOnlyRegularFiles) {
  TempDir dir;
  const fs::path fifo = dir.path() / "pipe.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path to_zero = dir.path() / "zero.yaml";
  fs::create_symlink("/dev/zero", to_zero);
  const fs::path to_file = dir.path() / "link.yaml";
  fs::create_symlink(dir.write("file.yaml", "text"), to_file);
  const fs::path dangling = dir.path() / "dangling.yaml";
  fs::create_symlink(dir.path() / "nothing", dangling);
  struct Row {
    const char* name;
    fs::path path;
    std::optional<std::string> content;  // std::nullopt: not a regular file
    std::errc error = {};                // when not {}: the read fails with it
  };
  const Row rows[] = {
      {"regular_file", dir.path() / "file.yaml", "text"},
      {"link_to_a_regular_file", to_file, "text"},
      {"fifo", fifo, std::nullopt},
      {"link_to_a_device", to_zero, std::nullopt},
      {"device", "/dev/null", std::nullopt},
      {"directory", dir.path(), std::nullopt, std::errc::is_a_directory},
      {"dangling_link", dangling, std::nullopt, std::errc::no_such_file_or_directory},
  };
  // By its whole path, and by its name in the directory opened once.
  const UniqueFd dir_fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir_fd);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool relative : {false, true}) {
      SCOPED_TRACE(relative ? "relative" : "whole path");
      const bool in_dir = row.path.parent_path() == dir.path();
      if (relative && !in_dir) continue;
      auto content = relative ? read_regular_file_at(dir_fd.get(), row.path.filename())
                              : read_regular_file(row.path);
      if (row.error != std::errc{}) {
        ASSERT_FALSE(content);
        EXPECT_EQ(content.error(), row.error);
        continue;
      }
      ASSERT_TRUE(content) << content.error().message();
      EXPECT_EQ(*content, row.content);
    }
  }
}

// A regular file whose size says nothing of what it holds (those of /proc say 0 and give their
// text a part at a time) is still read to its end.
TEST(ReadRegularFile, ReadsFilesWhoseSizeIsNotTheirLength) {
  for (const char* path : {"/proc/self/status", "/proc/self/maps"}) {
    SCOPED_TRACE(path);
    auto content = read_regular_file(path);
    ASSERT_TRUE(content) << content.error().message();
    ASSERT_TRUE(*content);
    // The last line is whole: the read went on past any one part.
    EXPECT_FALSE((*content)->empty());
    EXPECT_TRUE((*content)->ends_with('\n'));
  }
  auto status = read_regular_file("/proc/self/status");
  ASSERT_TRUE(status && *status);
  EXPECT_NE((*status)->find("\nPid:"), std::string::npos);
  EXPECT_NE((*status)->find("\nThreads:"), std::string::npos);
}

TEST(ReadFd, ReadsFromTheCurrentPosition) {
  TempDir dir;
  const fs::path file = dir.write("record", "header\nbody");
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::lseek(fd.get(), 7, SEEK_SET), 7);
  auto content = read_fd(fd.get());
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "body");
}

}  // namespace
}  // namespace vesk::platform::os
