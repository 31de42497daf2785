/*
 * Checks how comma-separated text becomes a list of stages and how an optional selection is read
 * by the same rules. Each row's text goes through Stage::parse_list, and render turns the stages
 * or the error into one string, so good and bad input share a single comparison.
 */
#include "runtime/sync/stage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/sync/sync_error.h"

namespace vesk::runtime::sync {
namespace {

// The brackets keep a list apart from an error's text: an empty list would give "[]", not "".
std::string render(const std::expected<std::vector<Stage>, SyncError>& parsed) {
  if (!parsed) return parsed.error().to_string();
  std::string text;
  for (Stage stage : *parsed) {
    if (!text.empty()) text += ',';
    text += stage.text();
  }
  return "[" + text + "]";
}

TEST(StageParseList, ReadsCommaSeparatedStagesInTheGivenOrder) {
  struct Row {
    const char* name;
    const char* text;
    const char* result;
  };
  // Only the ends of a piece are trimmed, and the first undefined name decides the error: "pre,
  // deploy ,x" reports 'deploy' and leaves x unmentioned.
  const Row rows[] = {
      {"all", "pre,run,post", "[pre,run,post]"},
      {"blanks_trimmed", " run , post ", "[run,post]"},
      {"repeat_kept", "run,run", "[run,run]"},
      {"order_kept", "post,pre", "[post,pre]"},
      {"tab_and_no_break_space", "\tpre\xC2\xA0", "[pre]"},
      {"upper_case", "Run", "stage 'Run' is not defined in sync spec"},
      {"trailing_comma", "pre,", "stage '' is not defined in sync spec"},
      {"empty_middle", "pre,,post", "stage '' is not defined in sync spec"},
      {"empty_text", "", "stage '' is not defined in sync spec"},
      {"unknown_trimmed", "pre, deploy ,x", "stage 'deploy' is not defined in sync spec"},
      {"inner_blank_kept", "r un", "stage 'r un' is not defined in sync spec"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(render(Stage::parse_list(row.text)), row.result);
  }
}

TEST(StageParseFilter, NoSelectionRunsEveryStageAndAGivenOneIsParsed) {
  const auto none = parse_stage_filter(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // An empty selection is not the same as none: it names the empty stage.
  EXPECT_EQ(parse_stage_filter("").error().to_string(), "stage '' is not defined in sync spec");
  const auto given = parse_stage_filter("post, pre");
  // The outer layer says parsing succeeded, the inner that a selection was given; the double
  // dereference below needs both.
  ASSERT_TRUE(given && *given);
  EXPECT_EQ(render(**given), "[post,pre]");
}

}  // namespace
}  // namespace vesk::runtime::sync
