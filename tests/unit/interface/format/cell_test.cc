/*
 * Pins down the exact text that JSON values become, through three functions. value_to_display
 * flattens a value without brackets, extract_cell follows a dotted path and shows what it finds in
 * the same style, and value_to_cell writes arrays, and objects without a text state, as compact
 * JSON. Null differs too: "null" from the first two, "-" from the last.
 */
#include "interface/format/cell.h"

#include <gtest/gtest.h>

namespace vesk::interface::format {
namespace {

using nlohmann::json;

TEST(ValueToDisplay, WritesEachKind) {
  struct Row {
    const char* name;
    const char* value;  // JSON text
    const char* text;
  };
  // Nested values lose their structure: in the last row, the array under "a" runs straight on into
  // the members of the object inside it. An empty string leaves its key alone ("b"), while an
  // empty array or object keeps the equals sign ("c=", "d="). Keys sort by byte, which puts "B"
  // before "a".
  const Row rows[] = {
      {"null", "null", "null"},
      {"true", "true", "true"},
      {"negative", "-12", "-12"},
      {"float", "1.5", "1.5"},
      {"whole_float", "2.0", "2.0"},
      {"huge_float", "1e21", "1e+21"},
      {"string_unquoted_unescaped", R"("a \"b\"\n\u00e9")", "a \"b\"\n\xc3\xa9"},
      {"empty_string", R"("")", ""},
      {"array", R"(["x", 1, null, true])", "x, 1, null, true"},
      {"empty_array", "[]", ""},
      {"object_sorted_by_key", R"({"b": 1, "B": 2, "a": "x"})", "B=2, a=x, b=1"},
      {"empty_string_member_is_key_alone", R"({"team": "", "tier": "gold"})", "team, tier=gold"},
      {"null_member", R"({"k": null})", "k=null"},
      {"empty_object", "{}", ""},
      {"nested", R"({"a": [1, {"c": [], "b": ""}], "d": {}})", "a=1, b, c=, d="},
  };
  for (const Row& row : rows) {
    // Names the row in a failure message, since all rows share one assertion.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(value_to_display(json::parse(row.value)), row.text);
  }
}

TEST(ExtractCell, FollowsMembersAndGivesNullWhereThePathEnds) {
  const json value = json::parse(
      R"({"asset": "a", "evaluation": {"ready": false, "n": null}, "": {"": "empty key"},
          "list": [{"ready": true}], "dotted.key": 1})");
  struct Row {
    const char* path;
    const char* text;
  };
  // The path "." splits into two empty pieces, so it goes through the member "" to the inner ""
  // and finds its text.
  const Row rows[] = {
      {"asset", "a"},
      {"evaluation.ready", "false"},
      {"evaluation", "n=null, ready=false"},
      {"evaluation.n", "null"},
      {"evaluation.missing", "null"},
      {"asset.length", "null"},  // a string has no members
      {"list.ready", "null"},    // nor has an array
      {"missing.ready", "null"},
      {".", "empty key"},
      {"dotted.key", "null"},  // the dot always splits
      {"", "=empty key"},      // one empty piece: the member ""
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(extract_cell(value, row.path), row.text);
  }
  // A root that is not an object ends the path at its first step.
  EXPECT_EQ(extract_cell(json::parse("[1]"), "asset"), "null");
  EXPECT_EQ(extract_cell(json("text"), "asset"), "null");
}

TEST(ValueToCell, WritesEachKind) {
  struct Row {
    const char* name;
    const char* value;
    const char* text;
  };
  // An object whose state is text shows that state, followed by the reason in parentheses if that
  // is non-empty text. A reason of "" or 3 is dropped, but a state of 1 turns the whole object
  // into JSON, reason included.
  const Row rows[] = {
      {"null", "null", "-"},
      {"number", "42", "42"},
      {"float", "0.5", "0.5"},
      {"boolean", "false", "false"},
      {"string", R"("a b")", "a b"},
      {"array_as_json", R"([1, "x", {"b": 1, "a": null}])", R"([1,"x",{"a":null,"b":1}])"},
      {"drifted_with_reason", R"({"state": "drifted", "reason": "late"})", "drifted (late)"},
      {"ready", R"({"state": "ready"})", "ready"},
      {"empty_reason", R"({"state": "drifted", "reason": ""})", "drifted"},
      {"reason_not_text", R"({"state": "drifted", "reason": 3})", "drifted"},
      {"state_not_text", R"({"state": 1, "reason": "x"})", R"({"reason":"x","state":1})"},
      {"object_as_json", R"({"z": [], "a": "é"})", "{\"a\":\"\xc3\xa9\",\"z\":[]}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(value_to_cell(json::parse(row.value)), row.text);
  }
}

}  // namespace
}  // namespace vesk::interface::format
