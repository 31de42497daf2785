#include "platform/os/home_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/net/scratch.h"

namespace vesk::platform::os {
namespace {

using test_support::net::ScopedEnv;

// The user database's entry for the current user, looked up the plain way.
std::optional<std::string> database_home() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') return std::nullopt;
  return std::string(entry->pw_dir);
}

TEST(HomeDir, EnvironmentFirstThenUserDatabase) {
  ScopedEnv env;
  env.set("HOME", "/home/tester");
  EXPECT_EQ(home_dir(), std::filesystem::path("/home/tester"));
  // A relative HOME is taken as it is.
  env.set("HOME", "relative/home");
  EXPECT_EQ(home_dir(), std::filesystem::path("relative/home"));

  const auto expected = database_home();
  ASSERT_TRUE(expected) << "the current user needs a home directory in the user database";
  env.set("HOME", "");
  EXPECT_EQ(home_dir(), std::filesystem::path(*expected));
  env.unset("HOME");
  EXPECT_EQ(home_dir(), std::filesystem::path(*expected));
}

// A user without an entry in the user database: only root can switch to one, in a child process.
TEST(HomeDirDeathTest, NoneWithoutEnvironmentOrDatabaseEntry) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user without an entry";
  EXPECT_EXIT(
      {
        constexpr uid_t unknown_uid = 3'999'999;
        if (::getpwuid(unknown_uid) != nullptr || ::setuid(unknown_uid) != 0) std::_Exit(2);
        ::unsetenv("HOME");
        std::_Exit(home_dir().has_value() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vesk::platform::os
