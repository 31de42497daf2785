#include "runtime/config/load_config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/log/filter.h"
#include "platform/log/logger.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;
using test_support::net::ScopedEnv;

// What a project directory holds in place of a plain project file.
enum class Setup { none, file, directory, project_dir_is_a_file };

struct Row {
  const char* name;
  Setup setup;
  std::string text;      // the file's bytes, for Setup::file
  std::string expected;  // "dir {veskDir}" on success, else the full error message
};

// Each test runs in a fresh directory that is also the current directory, with HOME set.
class ProjectFile : public ::testing::Test {
 protected:
  ProjectFile() : previous_cwd_(fs::current_path()) {
    env_.set("HOME", "/home/tester");
    fs::current_path(temp_.path());
  }
  ~ProjectFile() override { fs::current_path(previous_cwd_); }

  // A project directory named after the row, prepared as the row says.
  fs::path project(const Row& row) const {
    const fs::path dir = temp_.path() / row.name;
    switch (row.setup) {
      case Setup::none:
        fs::create_directories(dir);
        break;
      case Setup::file:
        temp_.write(std::string(row.name) + "/vesk.yaml", row.text);
        break;
      case Setup::directory:
        fs::create_directories(dir / "vesk.yaml");
        break;
      case Setup::project_dir_is_a_file:
        temp_.write(row.name, "");
        break;
    }
    return dir;
  }

  TempDir temp_;
  ScopedEnv env_;

 private:
  fs::path previous_cwd_;
};

const Row config_rows[] = {
    {"missing_file", Setup::none, "", "dir /home/tester/.vesk"},
    {"empty_file", Setup::file, "", "dir /home/tester/.vesk"},
    {"state_directory_set", Setup::file, "veskDir: /srv/vesk\n", "dir /srv/vesk"},
    {"byte_order_mark", Setup::file, "\xEF\xBB\xBFveskDir: state\n", "dir state"},
    {"directory_in_place", Setup::directory, "", "io error: Is a directory (os error 21)"},
    {"project_dir_is_a_file", Setup::project_dir_is_a_file, "",
     "io error: Not a directory (os error 20)"},
    {"invalid_utf8", Setup::file, "veskDir: /srv/\xC3\x28\n", "io error: file is not valid UTF-8"},
    {"utf16_text", Setup::file, std::string("\xFF\xFEv\0", 4), "io error: file is not valid UTF-8"},
    {"broken_naming_another_directory", Setup::file, "veskDir: /srv/vesk\nveskDir: /srv/other\n",
     "yaml parse error: duplicate field `veskDir`"},
    {"raw_nul_byte", Setup::file, std::string("veskDir: a\0b\n", 13),
     "yaml parse error: control characters are not allowed at line 1 column 11"},
};

TEST_F(ProjectFile, LoadConfig) {
  for (const Row& row : config_rows) {
    SCOPED_TRACE(row.name);
    auto config = load_config(project(row));
    EXPECT_EQ(config ? "dir " + config->vesk_dir.string() : config.error().to_string(),
              row.expected);
  }
  EXPECT_EQ(*load_config(temp_.path() / "no" / "such" / "project"), VeskConfig::defaults());
}

TEST_F(ProjectFile, ResolveVeskDirFallsBackToTheDefault) {
  for (const Row& row : config_rows) {
    SCOPED_TRACE(row.name);
    const std::string expected =
        row.expected.starts_with("dir ") ? row.expected.substr(4) : "/home/tester/.vesk";
    EXPECT_EQ(resolve_vesk_dir(project(row)).string(), expected);
  }
}

TEST_F(ProjectFile, RelativeProjectDirectoryIsTakenFromTheCurrentDirectory) {
  temp_.write("sub/project/vesk.yaml", "veskDir: relative-state\n");
  EXPECT_EQ(load_config("sub/project")->vesk_dir, fs::path("relative-state"));
  EXPECT_EQ(resolve_vesk_dir("sub/project"), fs::path("relative-state"));
}

// What the commands do with the file they read: its defaultTimeout, else an hour.
TEST_F(ProjectFile, DefaultTimeoutOfALoadedFile) {
  struct TimeoutRow {
    const char* name;
    const char* text;  // nullptr: no file
    std::chrono::nanoseconds expected;
  };
  const TimeoutRow rows[] = {
      {"no_file", nullptr, 1h},
      {"key_absent", "lockTtlSeconds: 5\n", 1h},
      {"key_set", "defaultTimeout: 2m 30s 500ms\n", 150500ms},
      {"broken_file", "defaultTimeout: 5m\nlockTtlSeconds: x\n", 1h},
      {"bad_duration", "defaultTimeout: 5 parsecs\n", 1h},
  };
  for (const TimeoutRow& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(temp_.path() / "vesk.yaml");
    if (row.text != nullptr) temp_.write("vesk.yaml", row.text);
    EXPECT_EQ(default_timeout_of(load_config("."), project_file_name).as_nanoseconds(),
              row.expected);
  }
}

// With neither HOME nor an entry in the user database the state directory is the relative
// ".vesk". Only root can switch to a user without an entry, in a child process.
TEST_F(ProjectFile, NoHomeDirectoryGivesRelativeStateDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user without an entry";
  temp_.write("project/vesk.yaml", "lockTtlSeconds: 5\n");
  const fs::path project = temp_.path() / "project";
  EXPECT_EXIT(
      {
        constexpr uid_t unknown_uid = 3'999'999;
        if (::getpwuid(unknown_uid) != nullptr) std::_Exit(2);
        ::setenv("HOME", "", 1);
        const bool before = load_config(project)->vesk_dir == fs::path(".vesk");
        ::unsetenv("HOME");
        if (::setuid(unknown_uid) != 0) std::_Exit(3);
        const bool after = VeskConfig::defaults().vesk_dir == fs::path(".vesk") &&
                           resolve_vesk_dir(temp_.path() / "absent") == fs::path(".vesk");
        // Before the switch root's own entry still gives a home directory.
        std::_Exit(!before && after ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A file that does not load is not silent: the fallback may not be the directory it names.
TEST_F(ProjectFile, FallbacksWarnWithTheError) {
  temp_.write("vesk.yaml", "veskDir: /srv/a\nveskDir: /srv/b\n");
  const fs::path project = temp_.path();
  EXPECT_EXIT(
      {
        platform::log::install(platform::log::Filter(), false);
        resolve_vesk_dir(project);
        default_timeout_of(load_config("."), project_file_name);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "WARN failed to load vesk.yaml, using the default state directory path=[^\n]*/vesk.yaml "
      "error=yaml parse error: duplicate field `veskDir`\n"
      "[^\n]+WARN failed to load vesk.yaml, using the default timeout path=vesk.yaml "
      "error=yaml parse error: duplicate field `veskDir`\n$");
}

}  // namespace
}  // namespace vesk::runtime::config
