/*
 * Checks that a project file object reads vesk.yaml once, on first use, and answers later
 * questions from that reading. The tests replace the file between calls to tell a kept result from
 * a fresh one, and run the failing case in a child process to match its log output.
 */
#include "runtime/config/project_file_once.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/log/filter.h"
#include "platform/log/logger.h"
#include "support/net/scratch.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace vesk::runtime::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Member order matters: cwd_ needs the path of temp_, and destruction in reverse order ends cwd_
// before temp_.
class ProjectFileOnceTest : public ::testing::Test {
 protected:
  ProjectFileOnceTest() { env_.set("HOME", "/home/tester"); }

  test_support::TempDir temp_;
  test_support::ScopedCwd cwd_{temp_.path()};
  test_support::net::ScopedEnv env_;
};

// The file is read by the first setting asked for, not before, and never again.
TEST_F(ProjectFileOnceTest, ReadsTheFileAtTheFirstNeedOnly) {
  ProjectFileOnce project;
  temp_.write("vesk.yaml", "veskDir: /srv/first\ndefaultTimeout: 5m\n");
  EXPECT_EQ(project.vesk_dir(), fs::path("/srv/first"));
  temp_.write("vesk.yaml", "veskDir: /srv/second\ndefaultTimeout: 7m\n");
  EXPECT_EQ(project.default_timeout().as_nanoseconds(), 5min);
  EXPECT_EQ(project.vesk_dir(), fs::path("/srv/first"));

  // The same check with the settings asked in the other order: the timeout call reads the second
  // file, so the third one goes unseen.
  ProjectFileOnce timeout_first;
  EXPECT_EQ(timeout_first.default_timeout().as_nanoseconds(), 7min);
  temp_.write("vesk.yaml", "veskDir: /srv/third\n");
  EXPECT_EQ(timeout_first.vesk_dir(), fs::path("/srv/second"));
}

// A file that does not load gives the defaults, each with its warning naming the file.
TEST_F(ProjectFileOnceTest, AFileThatDoesNotLoadWarnsAtEachSetting) {
  temp_.write("vesk.yaml", "veskDir: /srv/a\nveskDir: /srv/b\n");
  // The && asks for the directory before the timeout, which fixes the order of the two warnings
  // the pattern expects. Exit code 0 confirms that both defaults were returned.
  EXPECT_EXIT(
      {
        platform::log::install(platform::log::Filter(), false);
        ProjectFileOnce project;
        const bool defaults = project.vesk_dir() == fs::path("/home/tester/.vesk") &&
                              project.default_timeout().as_nanoseconds() == 1h;
        std::_Exit(defaults ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "WARN failed to load vesk.yaml, using the default state directory path=./vesk.yaml "
      "error=yaml parse error: duplicate field `veskDir`\n"
      "[^\n]+WARN failed to load vesk.yaml, using the default timeout path=vesk.yaml "
      "error=yaml parse error: duplicate field `veskDir`\n$");
}

}  // namespace
}  // namespace vesk::runtime::config
