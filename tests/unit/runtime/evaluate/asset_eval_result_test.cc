#include "runtime/evaluate/asset_eval_result.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::runtime::evaluate {
namespace {

ConditionStatus ready() { return {ConditionStatus::Ready{}}; }
ConditionStatus drifted(std::string reason) {
  return {ConditionStatus::Drifted{std::move(reason)}};
}

TEST(AssetEvalResultJson, WritesMembersInDeclarationOrder) {
  struct Row {
    const char* name;
    AssetEvalResult result;
    const char* compact;
  };
  const Row rows[] = {
      {"no_conditions",
       {"orders", true, {}, std::nullopt},
       R"({"assetName":"orders","ready":true,"conditions":[]})"},
      {"with_id",
       {"orders",
        false,
        {{"rows", "SQL", ready()}, {"fresh", "Freshness", drifted("age 2h exceeds 1h")}},
        "7f0c2a4e-1b2d-4c3e-8f9a-0b1c2d3e4f50"},
       R"({"assetName":"orders","ready":false,"conditions":[)"
       R"({"conditionName":"rows","conditionType":"SQL","status":{"state":"ready"}},)"
       R"({"conditionName":"fresh","conditionType":"Freshness",)"
       R"("status":{"state":"drifted","reason":"age 2h exceeds 1h"}}],)"
       R"("evaluationId":"7f0c2a4e-1b2d-4c3e-8f9a-0b1c2d3e4f50"})"},
      // The stored flag is written as held, not recomputed from the conditions.
      {"ready_beside_drifted",
       {"a", true, {{"c", "Command", drifted("x")}}, std::nullopt},
       R"({"assetName":"a","ready":true,"conditions":[{"conditionName":"c",)"
       R"("conditionType":"Command","status":{"state":"drifted","reason":"x"}}]})"},
      {"escapes_and_unicode",
       {"caf\xc3\xa9",
        true,
        {{"q\"uote", "Command", drifted("line1\nline2\t\x01/")}},
        std::nullopt},
       "{\"assetName\":\"caf\xc3\xa9\",\"ready\":true,\"conditions\":[{\"conditionName\":"
       "\"q\\\"uote\",\"conditionType\":\"Command\",\"status\":{\"state\":\"drifted\","
       "\"reason\":\"line1\\nline2\\t\\u0001/\"}}]}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto text = write_compact(row.result);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, row.compact);
  }
}

TEST(AssetEvalResultJson, PrettyFormIndentsByTwo) {
  const AssetEvalResult result{"orders", false, {{"fresh", "Freshness", drifted("stale")}}, "id-1"};
  EXPECT_EQ(write_pretty(result).value(),
            "{\n"
            "  \"assetName\": \"orders\",\n"
            "  \"ready\": false,\n"
            "  \"conditions\": [\n"
            "    {\n"
            "      \"conditionName\": \"fresh\",\n"
            "      \"conditionType\": \"Freshness\",\n"
            "      \"status\": {\n"
            "        \"state\": \"drifted\",\n"
            "        \"reason\": \"stale\"\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"evaluationId\": \"id-1\"\n"
            "}");
  EXPECT_EQ(write_pretty(AssetEvalResult{"a", true, {}, std::nullopt}).value(),
            "{\n  \"assetName\": \"a\",\n  \"ready\": true,\n  \"conditions\": []\n}");
  EXPECT_EQ(write_pretty(ready()).value(), "{\n  \"state\": \"ready\"\n}");
  EXPECT_EQ(write_pretty(ConditionResult{"c", "SQL", ready()}).value(),
            "{\n  \"conditionName\": \"c\",\n  \"conditionType\": \"SQL\",\n  \"status\": {\n"
            "    \"state\": \"ready\"\n  }\n}");
}

TEST(AssetEvalResultJson, PartsAndDynamicValues) {
  EXPECT_EQ(write_compact(ready()).value(), R"({"state":"ready"})");
  EXPECT_EQ(write_compact(drifted("")).value(), R"({"state":"drifted","reason":""})");
  EXPECT_EQ(
      write_compact(ConditionResult{"c", "SQL", drifted("r")}).value(),
      R"({"conditionName":"c","conditionType":"SQL","status":{"state":"drifted","reason":"r"}})");
  // Dynamic values keep their members sorted by key.
  EXPECT_EQ(to_json_value(drifted("r")).dump(), R"({"reason":"r","state":"drifted"})");
  EXPECT_EQ(
      to_json_value(ConditionResult{"c", "SQL", drifted("r")}).dump(),
      R"({"conditionName":"c","conditionType":"SQL","status":{"reason":"r","state":"drifted"}})");
}

TEST(AssetEvalResultJson, RefusesTextThatIsNotUtf8) {
  const AssetEvalResult result{"a", false, {{"c", "Command", drifted("bad \xff byte")}}, {}};
  for (const auto& text : {write_compact(result), write_pretty(result)}) {
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "text is not valid UTF-8");
  }
}

}  // namespace
}  // namespace vesk::runtime::evaluate
