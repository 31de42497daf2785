/*
 * Checks how a JSON list of dbt projects becomes DbtProjectEntry values, and how a connection name
 * is derived from such an entry. Input that reads must match entry by entry, and input that does
 * not must give a message with its position.
 */
#include "interface/init/dbt_project_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::interface::init {
namespace {

// The object form takes its members in any order, ignores unknown ones and may leave out the
// target. The array form goes by position (directory, profile, target) and needs all three, with
// null for no target. Error columns mark the spot: 19 in duplicate_member is the opening quote of
// the second key, and 14 in short_array is the inner closing bracket.
TEST(DbtProjectEntry, ReadsObjectsAndArraysWithPositionedMessages) {
  struct Row {
    const char* name;
    const char* json;
    std::vector<DbtProjectEntry> entries;
    const char* error;  // "" when the text reads
  };
  const Row rows[] = {
      {"object",
       R"([{"projectDir": "shop", "profile": "p", "target": "dev", "extra": 1}])",
       {{"shop", "p", "dev"}},
       ""},
      {"target_null_or_missing",
       R"([{"projectDir": "a", "profile": "p", "target": null},
          {"profile": "q", "projectDir": "b"}])",
       {{"a", "p", std::nullopt}, {"b", "q", std::nullopt}},
       ""},
      {"array_form",
       R"([["shop", "p", null], ["x", "q", "prod"]])",
       {{"shop", "p", std::nullopt}, {"x", "q", "prod"}},
       ""},
      {"empty_list", "[]", {}, ""},
      {"missing_member", "[{}]", {}, "missing field `projectDir` at line 1 column 3"},
      {"duplicate_member",
       R"([{"profile": "p", "profile": "q"}])",
       {},
       "duplicate field `profile` at line 1 column 19"},
      {"short_array",
       R"([["shop", "p"]])",
       {},
       "invalid length 2, expected struct DbtProjectEntry with 3 elements at line 1 column 14"},
      {"not_a_list",
       R"({"projectDir": "shop"})",
       {},
       "invalid type: map, expected a sequence at line 1 column 1"},
      {"number_for_text",
       R"([{"projectDir": 1, "profile": "p"}])",
       {},
       "invalid type: integer `1`, expected a string at line 1 column 17"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto entries = parse_dbt_project_entries(row.json);
    // An empty error string selects the success branch, so an entry list given beside a message
    // would not be looked at.
    if (*row.error == '\0') {
      ASSERT_TRUE(entries) << entries.error().to_string();
      EXPECT_EQ(*entries, row.entries);
    } else {
      ASSERT_FALSE(entries);
      EXPECT_EQ(entries.error().to_string(), row.error);
    }
  }
}

TEST(DbtProjectEntry, ConnectionNameJoinsProfileAndTarget) {
  EXPECT_EQ(connection_name({"shop", "analytics", std::nullopt}), "analytics");
  EXPECT_EQ(connection_name({"shop", "analytics", "dev"}), "analytics-dev");
  // An empty target is still a target, so the dash stays. Only nullopt drops it.
  EXPECT_EQ(connection_name({"shop", "analytics", ""}), "analytics-");
}

}  // namespace
}  // namespace vesk::interface::init
