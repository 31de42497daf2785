/*
 * Pins the JSON text of a cached condition result: the exact layout write_pretty gives, that
 * parse_condition_cache_entry turns this text back into an equal entry, and the messages the
 * parser gives for incomplete or unknown input.
 */
#include "runtime/storage/condition_cache_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::runtime::storage {
namespace {

using evaluate::ConditionResult;
using evaluate::ConditionStatus;

TEST(ConditionCacheEntry, WritesTheResultAsItsOwnObjectAndReadsItBack) {
  const ConditionCacheEntry entry{
      ConditionResult{"fresh", "Freshness", ConditionStatus{ConditionStatus::Drifted{"stale"}}},
      "2024-03-05T10:15:30.000123+00:00"};
  const std::string text = write_pretty(entry).value();
  EXPECT_EQ(text,
            "{\n"
            "  \"result\": {\n"
            "    \"conditionName\": \"fresh\",\n"
            "    \"conditionType\": \"Freshness\",\n"
            "    \"status\": {\n"
            "      \"state\": \"drifted\",\n"
            "      \"reason\": \"stale\"\n"
            "    }\n"
            "  },\n"
            "  \"cached_at\": \"2024-03-05T10:15:30.000123+00:00\"\n"
            "}");
  EXPECT_EQ(parse_condition_cache_entry(text).value(), entry);
}

TEST(ConditionCacheEntry, RequiresBothKeys) {
  struct Row {
    const char* name;
    const char* text;
    const char* error;
  };
  // Columns count from 1. A missing key is reported at the closing brace of the object that lacks
  // it, so 81 and 17 are also the lengths of those texts. An unknown state is reported where its
  // value opens, at the quote before `ok` in column 72.
  const Row rows[] = {
      {"no_cached_at",
       R"({"result":{"conditionName":"c","conditionType":"SQL","status":{"state":"ready"}}})",
       "missing field `cached_at` at line 1 column 81"},
      {"no_result", R"({"cached_at":"t"})", "missing field `result` at line 1 column 17"},
      {"bad_status",
       R"({"result":{"conditionName":"c","conditionType":"SQL","status":{"state":"ok"}},)"
       R"("cached_at":"t"})",
       "unknown variant `ok`, expected `ready` or `drifted` at line 1 column 72"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto entry = parse_condition_cache_entry(row.text);
    // error() may be read only when there is no value, so a row that parses ends the test here.
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().to_string(), row.error);
  }
}

}  // namespace
}  // namespace vesk::runtime::storage
