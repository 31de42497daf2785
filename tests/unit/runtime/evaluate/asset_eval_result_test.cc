/*
 * Fixes the JSON form of an asset evaluation in both directions, together with its condition
 * results and their ready or drifted status. The writers give compact or indented text in
 * declaration order, and to_json_value gives a dynamic value instead. The readers accept more than
 * the writers produce, such as members in another order or arrays in place of objects, and report
 * errors with a line and column. Most reading tests write the value back compactly, so they depend
 * on the writer being right.
 */
#include "runtime/evaluate/asset_eval_result.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.h"
#include "platform/json/json_reader.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"

namespace vesk::runtime::evaluate {
namespace {

// The parts of a result read from JSON text on their own, by the readers a whole result uses.
std::expected<ConditionStatus, platform::json::Error> parse_condition_status(
    std::string_view text) {
  // read_text parses the text, hands the root value to the given reader and returns failures of
  // either step as one error type with a position.
  return platform::json::read_text(text, read_condition_status);
}
std::expected<ConditionResult, platform::json::Error> parse_condition_result(
    std::string_view text) {
  return platform::json::read_text(text, read_condition_result);
}
std::expected<std::vector<ConditionResult>, platform::json::Error> parse_condition_results(
    std::string_view text) {
  // read_list needs a reader for its elements as well as the list, so a lambda binds the two into
  // the one-argument form that read_text calls.
  return platform::json::read_text(text, [](const platform::yaml::Value& list) {
    return platform::yaml::read_list(list, read_condition_result);
  });
}

// A status holds one of two alternatives. Only the drifted one carries a reason, so a ready status
// has nowhere to keep one.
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
    // Writing can fail on its text, so the result is tested before it is read.
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, row.compact);
  }
}

TEST(AssetEvalResultJson, PrettyFormIndentsByTwo) {
  const AssetEvalResult result{"orders", false, {{"fresh", "Freshness", drifted("stale")}}, "id-1"};
  // Each level adds two spaces, and there is no line break after the last brace.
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
  // An empty list stays on one line as [] even in the indented form.
  EXPECT_EQ(write_pretty(AssetEvalResult{"a", true, {}, std::nullopt}).value(),
            "{\n  \"assetName\": \"a\",\n  \"ready\": true,\n  \"conditions\": []\n}");
  // A part written on its own starts again at column zero, so its indentation does not depend on
  // where it would sit in a full result.
  EXPECT_EQ(write_pretty(ready()).value(), "{\n  \"state\": \"ready\"\n}");
  EXPECT_EQ(write_pretty(ConditionResult{"c", "SQL", ready()}).value(),
            "{\n  \"conditionName\": \"c\",\n  \"conditionType\": \"SQL\",\n  \"status\": {\n"
            "    \"state\": \"ready\"\n  }\n}");
}

TEST(AssetEvalResultJson, PartsAndDynamicValues) {
  EXPECT_EQ(write_compact(ready()).value(), R"({"state":"ready"})");
  // The state alone decides whether the reason member appears, so an empty reason is written and
  // not dropped.
  EXPECT_EQ(write_compact(drifted("")).value(), R"({"state":"drifted","reason":""})");
  EXPECT_EQ(
      write_compact(ConditionResult{"c", "SQL", drifted("r")}).value(),
      R"({"conditionName":"c","conditionType":"SQL","status":{"state":"drifted","reason":"r"}})");
  // Dynamic values keep their members sorted by key.
  EXPECT_EQ(to_json_value(drifted("r")).dump(), R"({"reason":"r","state":"drifted"})");
  // Sorting reaches the nested status, where reason moves ahead of state. The outer members seem
  // untouched only because their declared order is also alphabetical.
  EXPECT_EQ(
      to_json_value(ConditionResult{"c", "SQL", drifted("r")}).dump(),
      R"({"conditionName":"c","conditionType":"SQL","status":{"reason":"r","state":"drifted"}})");
}

TEST(AssetEvalResultJson, RefusesTextThatIsNotUtf8) {
  const AssetEvalResult result{"a", false, {{"c", "Command", drifted("bad \xff byte")}}, {}};
  // The byte 0xff cannot occur in UTF-8. Both forms must refuse it even though it sits deep in a
  // reason, and they give an error, not a replacement character.
  for (const auto& text : {write_compact(result), write_pretty(result)}) {
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().to_string(), "text is not valid UTF-8");
  }
}

// What a reader gave, as compact JSON, or its error's text.
template <class T>
std::string shown(const std::expected<T, platform::json::Error>& read) {
  if (!read) return read.error().to_string();
  // Comparing the rewritten text covers all the written fields at once, so a row needs one
  // expected string for a value or an error.
  auto text = write_compact(*read);
  return text ? *text : text.error().to_string();
}

TEST(AssetEvalResultJson, ReadsWhatItWrites) {
  // This value has both kinds of status and an id, and the next has no conditions and no id, so
  // the round trip covers optional parts when present and when absent.
  const AssetEvalResult full{
      "orders", true, {{"rows", "SQL", ready()}, {"fresh", "Freshness", drifted("stale")}}, "id-1"};
  const AssetEvalResult bare{"a", false, {}, std::nullopt};
  for (const AssetEvalResult& result : {full, bare}) {
    SCOPED_TRACE(result.asset_name);
    EXPECT_EQ(parse_asset_eval_result(write_compact(result).value()).value(), result);
    EXPECT_EQ(parse_asset_eval_result(write_pretty(result).value()).value(), result);
  }
  // One array mixes a compact and an indented element, since white space between JSON tokens must
  // make no difference to the reader.
  EXPECT_EQ(parse_condition_results("[" + write_compact(full.conditions[0]).value() + "," +
                                    write_pretty(full.conditions[1]).value() + "]")
                .value(),
            full.conditions);
}

TEST(AssetEvalResultJson, ReaderRules) {
  struct Row {
    const char* name;
    const char* text;
    const char* shown;  // the record read, written back compact, or the error text
  };
  // A null id counts as absent, and unknown members are skipped with all they contain. An array is
  // read by position in declaration order. Type errors point at the start of the value and a
  // duplicate at the second key, as in column 31. A missing field is reported at the closing
  // brace, because only there is it known to be missing: {"conditions":[]} ends at column 17. When
  // several are missing, the first in declaration order is named.
  const Row rows[] = {
      {"null_id_is_absent", R"({"assetName":"a","ready":true,"conditions":[],"evaluationId":null})",
       R"({"assetName":"a","ready":true,"conditions":[]})"},
      {"any_order_unknown_skipped",
       R"({"conditions":[],"extra":{"x":[1,null]},"ready":false,"assetName":"a"})",
       R"({"assetName":"a","ready":false,"conditions":[]})"},
      {"stored_ready_kept",
       R"({"assetName":"a","ready":true,"conditions":[{"conditionName":"c",)"
       R"("conditionType":"Custom","status":{"state":"drifted","reason":"r"}}]})",
       R"({"assetName":"a","ready":true,"conditions":[{"conditionName":"c",)"
       R"("conditionType":"Custom","status":{"state":"drifted","reason":"r"}}]})"},
      {"array_form", R"(["a",false,[["c","SQL",["drifted","r"]]],"id"])",
       R"({"assetName":"a","ready":false,"conditions":[{"conditionName":"c",)"
       R"("conditionType":"SQL","status":{"state":"drifted","reason":"r"}}],"evaluationId":"id"})"},
      {"ready_ignores_reason",
       R"({"assetName":"a","ready":true,"conditions":[{"conditionName":"c",)"
       R"("conditionType":"SQL","status":{"reason":"x","state":"ready","more":1}}]})",
       R"({"assetName":"a","ready":true,"conditions":[{"conditionName":"c",)"
       R"("conditionType":"SQL","status":{"state":"ready"}}]})"},
      {"first_missing_named", R"({"conditions":[]})",
       "missing field `assetName` at line 1 column 17"},
      {"missing_ready", R"({"assetName":"a","conditions":[]})",
       "missing field `ready` at line 1 column 33"},
      {"duplicate", R"({"assetName":"a","ready":true,"assetName":"b","conditions":[]})",
       "duplicate field `assetName` at line 1 column 31"},
      {"ready_as_text", R"({"assetName":"a","ready":"true","conditions":[]})",
       "invalid type: string \"true\", expected a boolean at line 1 column 26"},
      {"conditions_not_a_list", R"({"assetName":"a","ready":true,"conditions":{}})",
       "invalid type: map, expected a sequence at line 1 column 44"},
      {"id_not_text", R"({"assetName":"a","ready":true,"conditions":[],"evaluationId":7})",
       "invalid type: integer `7`, expected a string at line 1 column 62"},
      {"not_an_object", R"("a")",
       "invalid type: string \"a\", expected struct AssetEvalResult at line 1 column 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The reader does not derive ready from the conditions, so a true flag beside a drifted
    // condition comes back unchanged.
    EXPECT_EQ(shown(parse_asset_eval_result(row.text)), row.shown);
  }
}

TEST(AssetEvalResultJson, StatusReaderRules) {
  struct Row {
    const char* name;
    const char* text;
    const char* shown;
  };
  // The state picks the alternative but may follow the reason, so a reader cannot rely on meeting
  // it first. Its spelling is case-sensitive. A reason is required when drifted and ignored when
  // ready. In array form the state comes first, and ["ready"] needs nothing after it. Text that is
  // not complete JSON fails in the parser, before the status rules apply.
  const Row rows[] = {
      {"ready", R"({"state":"ready"})", R"({"state":"ready"})"},
      {"ready_with_reason", R"({"state":"ready","reason":"x"})", R"({"state":"ready"})"},
      {"drifted", R"({"reason":"late","state":"drifted"})",
       R"({"state":"drifted","reason":"late"})"},
      {"drifted_array", R"(["drifted","late"])", R"({"state":"drifted","reason":"late"})"},
      {"ready_array", R"(["ready"])", R"({"state":"ready"})"},
      {"state_case", R"({"state":"Ready"})",
       "unknown variant `Ready`, expected `ready` or `drifted` at line 1 column 10"},
      {"drifted_without_reason", R"({"state":"drifted"})",
       "missing field `reason` at line 1 column 19"},
      {"reason_not_text", R"({"state":"drifted","reason":5})",
       "invalid type: integer `5`, expected a string at line 1 column 29"},
      {"no_state", R"({"reason":"x"})", "missing field `state` at line 1 column 14"},
      {"state_twice", R"({"state":"ready","state":"ready"})",
       "duplicate field `state` at line 1 column 18"},
      {"not_an_object", "true",
       "invalid type: boolean `true`, expected internally tagged enum ConditionStatus at line 1 "
       "column 1"},
      {"broken_text", R"({"state":)",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(shown(parse_condition_status(row.text)), row.shown);
  }
  // The column is that of the outer brace at 48, not the status brace at 47, since the missing
  // field belongs to the condition.
  EXPECT_EQ(shown(parse_condition_result(R"({"conditionName":"c","status":{"state":"ready"}})")),
            "missing field `conditionType` at line 1 column 48");
  // An empty object is not taken for an empty list.
  EXPECT_EQ(parse_condition_results("{}").error().to_string(),
            "invalid type: map, expected a sequence at line 1 column 1");
}

}  // namespace
}  // namespace vesk::runtime::evaluate
