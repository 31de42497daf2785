#include "platform/os/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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
  const Row rows[] = {
      {"empty", ""},
      {"bytes_kept_as_they_are", std::string("a\0b\xFF\r\n", 6)},
      {"longer_than_one_read", large},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto content = read_file(dir.write(row.name, row.content));
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(*content, row.content);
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
