/*
 * Pins the JSON form of SuspendedInfo in both directions. Writing is checked against whole
 * documents, so key order, spacing and the dropped execution id are all fixed. Reading feeds
 * hand-written JSON to parse_suspended_info and flattens success or failure into one string for
 * comparison.
 */
#include "runtime/storage/suspended_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::runtime::storage {
namespace {

TEST(SuspendedInfo, WritesTheExecutionIdOnlyWhenPresent) {
  const SuspendedInfo halted{"orders", "manual halt", "2024-03-05T10:15:30.120+00:00",
                             std::nullopt};
  EXPECT_EQ(write_pretty(halted).value(),
            "{\n"
            "  \"asset_name\": \"orders\",\n"
            "  \"reason\": \"manual halt\",\n"
            "  \"suspended_at\": \"2024-03-05T10:15:30.120+00:00\"\n"
            "}");
  const SuspendedInfo failed{"orders", "3 consecutive sync failures", "2024-03-05T10:15:30+00:00",
                             "9f1c"};
  EXPECT_EQ(write_compact(failed).value(),
            R"({"asset_name":"orders","reason":"3 consecutive sync failures",)"
            R"("suspended_at":"2024-03-05T10:15:30+00:00","execution_id":"9f1c"})");
}

TEST(SuspendedInfo, ReadsAbsentOrNullExecutionIdAsAbsent) {
  struct Row {
    const char* name;
    const char* text;
    std::string expected;  // "{asset}|{reason}|{at}|{id or -}", or the full error message
  };
  // Error columns count from 1. A missing field is noticed when the object closes, so that row
  // reports its brace, the 37th character; the wrong type is reported at the digit 5, the 47th.
  const Row rows[] = {
      {"with_id", R"({"asset_name":"a","reason":"r","suspended_at":"t","execution_id":"x"})",
       "a|r|t|x"},
      {"id_null", R"({"asset_name":"a","reason":"r","suspended_at":"t","execution_id":null})",
       "a|r|t|-"},
      {"id_missing_extra_key", R"({"asset_name":"a","reason":"r","suspended_at":"t","n":1})",
       "a|r|t|-"},
      {"reason_missing", R"({"asset_name":"a","suspended_at":"t"})",
       "missing field `reason` at line 1 column 37"},
      {"suspended_at_number", R"({"asset_name":"a","reason":"r","suspended_at":5})",
       "invalid type: integer `5`, expected a string at line 1 column 47"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto info = parse_suspended_info(row.text);
    // An absent id prints as a dash, so null and a missing key both give a|r|t|-, while an id of
    // empty text would leave nothing after the last bar.
    const std::string got = info ? info->asset_name + "|" + info->reason + "|" +
                                       info->suspended_at + "|" + info->execution_id.value_or("-")
                                 : info.error().to_string();
    EXPECT_EQ(got, row.expected);
  }
}

}  // namespace
}  // namespace vesk::runtime::storage
