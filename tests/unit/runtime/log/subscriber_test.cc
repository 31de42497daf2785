/*
 * Checks which log lines reach standard error, and in what form, after the log output is set up
 * from given directives or from VESK_LOG_LEVEL. Each case sets its environment, initialises, emits
 * the same four messages and exits inside a death test, whose child process keeps the settings and
 * the installed output away from the other cases. A regex anchored at both ends then judges the
 * whole output, so an extra line fails as surely as a missing one.
 */
#include "runtime/log/subscriber.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/log/logger.h"

namespace vesk::runtime::log::subscriber {
namespace {

namespace plog = platform::log;

// Two targets with two levels each, so that the surviving lines tell a default level from a
// per-target one. With "warn,vesk_core::runtime::serve=debug" both serve lines pass, but of the
// export lines only the warning does.
void emit_one_of_each() {
  plog::debug("vesk_core::runtime::serve", "serve debug");
  plog::info("vesk_core::runtime::serve", "serve info");
  plog::info("vesk_core::runtime::export", "export info");
  plog::warn("vesk_core::runtime::export", "export warn");
}

// Each case is a process of its own: the output is installed once per process.
TEST(SubscriberDeathTest, DirectivesFromTheHost) {
  struct Row {
    const char* name;
    const char* directives;
    const char* output;  // regex over the whole of standard error
  };
  const Row rows[] = {
      {"target_directive", "warn,vesk_core::runtime::serve=debug",
       "^[^\n]+ DEBUG serve debug\n[^\n]+  INFO serve info\n[^\n]+  WARN export warn\n$"},
      {"bad_directive_skipped_with_notice", "loud,info",
       "^ignoring invalid log filter directive 'loud': unknown level 'loud'\n"
       "[^\n]+  INFO serve info\n[^\n]+  INFO export info\n[^\n]+  WARN export warn\n$"},
      {"empty_text_means_warn", "", "^[^\n]+  WARN export warn\n$"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(
        {
          ::unsetenv("NO_COLOR");
          ::setenv("NO_COLOR", "1", 1);
          init_from_directives(row.directives);
          emit_one_of_each();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), row.output);
  }
}

TEST(SubscriberDeathTest, DirectivesFromTheEnvironment) {
  struct Row {
    const char* name;
    const char* value;  // nullptr: unset
    const char* output;
  };
  // Unlike directives from the host, one bad directive here discards the whole value without a
  // notice: "debug,loud" yields the plain warn level, not debug. In the valid row the export
  // target is limited to error, which drops even its warning.
  const Row rows[] = {
      {"unset_means_warn", nullptr, "^[^\n]+  WARN export warn\n$"},
      {"valid", "info,vesk_core::runtime::export=error", "^[^\n]+  INFO serve info\n$"},
      {"one_bad_directive_means_warn", "debug,loud", "^[^\n]+  WARN export warn\n$"},
      {"not_utf8_means_warn", "debug\xff", "^[^\n]+  WARN export warn\n$"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(
        {
          ::setenv("NO_COLOR", "1", 1);
          if (row.value == nullptr) {
            ::unsetenv("VESK_LOG_LEVEL");
          } else {
            ::setenv("VESK_LOG_LEVEL", row.value, 1);
          }
          init_from_env();
          emit_one_of_each();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), row.output);
  }
}

TEST(SubscriberDeathTest, ColourUnlessNoColorIsNonEmpty) {
  struct Row {
    const char* name;
    const char* no_color;  // nullptr: unset
    const char* output;
  };
  // An empty NO_COLOR counts as unset. The last pattern allows no escape byte between the leading
  // digit and the level, so it fails on any colouring there.
  const Row rows[] = {
      {"unset", nullptr, "^\x1b\\[2m[^\n]+\x1b\\[0m \x1b\\[33m WARN\x1b\\[0m export warn\n$"},
      {"empty", "", "^\x1b\\[2m[^\n]+\x1b\\[0m \x1b\\[33m WARN\x1b\\[0m export warn\n$"},
      {"set", "1", "^[0-9][^\x1b]+  WARN export warn\n$"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(
        {
          if (row.no_color == nullptr) {
            ::unsetenv("NO_COLOR");
          } else {
            ::setenv("NO_COLOR", row.no_color, 1);
          }
          init_from_directives("warn");
          emit_one_of_each();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), row.output);
  }
}

TEST(SubscriberDeathTest, FirstRequestWinsAndLaterOnesDoNothing) {
  // Eight threads race with the same directives, and the inner scope joins them before the later
  // calls. A single bad1 notice shows that one request took effect; a bad2 notice or a debug line
  // would betray a later one.
  EXPECT_EXIT(
      {
        ::setenv("NO_COLOR", "1", 1);
        ::setenv("VESK_LOG_LEVEL", "debug", 1);
        {
          std::vector<std::jthread> threads;
          for (int i = 0; i < 8; ++i)
            threads.emplace_back([] { init_from_directives("info,bad1"); });
        }
        init_from_env();
        init_from_directives("trace,bad2");
        emit_one_of_each();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^ignoring invalid log filter directive 'bad1': unknown level 'bad1'\n"
      "[^\n]+  INFO serve info\n[^\n]+  INFO export info\n[^\n]+  WARN export warn\n$");
}

}  // namespace
}  // namespace vesk::runtime::log::subscriber
