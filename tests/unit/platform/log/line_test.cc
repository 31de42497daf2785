/*
 * Pins the layout of a log line as format_line builds it: UTC time, level, message, then the
 * fields as name=value, ended by a newline. The time and level are passed in, so the expected text
 * is fixed and no clock is read. The last argument turns terminal colours on.
 */
#include "platform/log/line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vesk::platform::log {
namespace {

using namespace std::chrono;

// 2024-03-05T10:15:30.123456789Z
const system_clock::time_point example_time =
    sys_days{year{2024} / 3 / 5} + 10h + 15min + 30s + 123456789ns;

TEST(FormatLine, PlainLines) {
  struct Row {
    const char* name;
    Level level;
    const char* message;
    std::vector<FieldText> fields;
    const char* line;
  };
  // The time is cut to microseconds and not rounded: .123456789 prints as .123456. Levels are
  // right-aligned to five characters, which is why WARN and INFO follow two spaces and TRACE one.
  // An empty message leaves no extra space before the first field.
  const Row rows[] = {
      {"warn_with_fields",
       Level::warn,
       "failed to remove temporary JSONL file",
       {{"path", "/tmp/vesk-export/sync_logs.jsonl"}, {"error", "Permission denied (os error 13)"}},
       "2024-03-05T10:15:30.123456Z  WARN failed to remove temporary JSONL file "
       "path=/tmp/vesk-export/sync_logs.jsonl error=Permission denied (os error 13)\n"},
      {"info_no_fields",
       Level::info,
       "compiling resources...",
       {},
       "2024-03-05T10:15:30.123456Z  INFO compiling resources...\n"},
      {"five_character_levels", Level::trace, "t", {}, "2024-03-05T10:15:30.123456Z TRACE t\n"},
      {"debug", Level::debug, "d", {}, "2024-03-05T10:15:30.123456Z DEBUG d\n"},
      {"error", Level::error, "e", {{"n", "1"}}, "2024-03-05T10:15:30.123456Z ERROR e n=1\n"},
      {"fields_keep_their_order",
       Level::info,
       "export complete",
       {{"table", "sync_logs"}, {"rows", "-1"}},
       "2024-03-05T10:15:30.123456Z  INFO export complete table=sync_logs rows=-1\n"},
      {"empty_message", Level::info, "", {{"a", "b"}}, "2024-03-05T10:15:30.123456Z  INFO a=b\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(format_line(example_time, row.level, row.message, row.fields, false), row.line);
  }
}

TEST(FormatLine, PadsEveryTimeComponent) {
  // A single digit in each part, and 6 microseconds, show the zero padding: 03:04:05.000006.
  const auto early = sys_days{year{2024} / 1 / 2} + 3h + 4min + 5s + 6us;
  EXPECT_EQ(format_line(early, Level::info, "m", {}, false),
            "2024-01-02T03:04:05.000006Z  INFO m\n");
}

TEST(FormatLine, ColouredLine) {
  const std::vector<FieldText> fields = {{"asset", "orders"}};
  // The escape codes are 2 for dim, 33 for yellow, 3 for italic and 0 for reset. The level's
  // padding lies inside its colour, and the message and field values stay plain.
  EXPECT_EQ(format_line(example_time, Level::warn, "lock held", fields, true),
            "\x1b[2m2024-03-05T10:15:30.123456Z\x1b[0m \x1b[33m WARN\x1b[0m lock held "
            "\x1b[3masset\x1b[0m\x1b[2m=\x1b[0morders\n");
}

}  // namespace
}  // namespace vesk::platform::log
