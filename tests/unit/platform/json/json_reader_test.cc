/*
 * Checks how JSON text becomes typed records, and the exact messages given when it does not.
 * Record tests go through read_text with read_entry, so they cover parsing and field reading
 * together; the others call parse_document and inspect the document or its error. Messages are
 * compared whole, including line and column, so a change of wording or position counting shows up
 * here.
 */
#include "platform/json/json_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::platform::json {
namespace {

using yaml::Read;
using yaml::Value;

// Two required fields and an optional one, enough to reach the missing, duplicate and wrong-type
// cases.
struct Entry {
  std::string project_dir;
  std::string profile;
  std::optional<std::string> target;
};

// The readers fill entry in place, so it is returned only once the status is known to be good. The
// order of the fields matters too, because a record may also be written as an array and is then
// matched by position.
Read<Entry> read_entry(const Value& value) {
  Entry entry;
  auto status =
      yaml::read_record(value, "struct Entry",
                        {
                            yaml::required("projectDir", entry.project_dir, yaml::read_string),
                            yaml::required("profile", entry.profile, yaml::read_string),
                            yaml::optional("target", entry.target, yaml::read_string),
                        });
  if (!status) return std::unexpected(status.error());
  return entry;
}

// Folds success and failure into one string so that a table row can hold either. An absent or null
// target shows as a dash.
std::string read(std::string_view text) {
  auto entry = read_text(text, read_entry);
  if (!entry) return entry.error().to_string();
  return fmt::format("{}|{}|{}", entry->project_dir, entry->profile, entry->target.value_or("-"));
}

TEST(JsonReader, RecordMessagesCarryPositions) {
  // The position depends on the fault: a missing field points at the closing brace, a duplicate at
  // the second key, a wrong type at the start of the value. Columns count characters, not bytes:
  // in the last row the two é take four bytes, yet the 7 is at column 33, not 35. Unknown keys are
  // skipped, even when repeated.
  const std::pair<const char*, const char*> rows[] = {
      {R"({"projectDir":"p","profile":"x","target":"t"})", "p|x|t"},
      {R"({"extra":[1,{"x":null}],"projectDir":"p","profile":"x"})", "p|x|-"},
      {R"({"projectDir":"p","profile":"x","target":null})", "p|x|-"},
      {R"({"projectDir":"p"})", "missing field `profile` at line 1 column 18"},
      {R"({"projectDir":"p","profile":"x","profile":"y"})",
       "duplicate field `profile` at line 1 column 33"},
      {R"({"projectDir":"p","profile":"x","other":1,"other":2})", "p|x|-"},
      {R"({"projectDir":5,"profile":"x"})",
       "invalid type: integer `5`, expected a string at line 1 column 15"},
      {R"({"projectDir":null,"profile":"x"})",
       "invalid type: unit value, expected a string at line 1 column 15"},
      {R"({"projectDir":1.5e3,"profile":"x"})",
       "invalid type: floating point `1500.0`, expected a string at line 1 column 15"},
      {R"({"projectDir":true,"profile":"x"})",
       "invalid type: boolean `true`, expected a string at line 1 column 15"},
      {R"("x")", "invalid type: string \"x\", expected struct Entry at line 1 column 1"},
      {R"(["p","x",null])", "p|x|-"},
      {R"(["p","x"])", "p|x|-"},
      {R"(["p"])", "invalid length 1, expected struct Entry with 3 elements at line 1 column 5"},
      {R"(["p","x","t","u"])",
       "invalid length 4, expected fewer elements in array at line 1 column 17"},
      {"{\n  \"projectDir\": \"p\",\n  \"profile\": \"x\",\n  \"profile\": \"y\"\n}",
       "duplicate field `profile` at line 4 column 3"},
      {"{\"projectDir\": \"\xc3\xa9\xc3\xa9\", \"profile\": 7}",
       "invalid type: integer `7`, expected a string at line 1 column 33"},
  };
  for (const auto& [text, result] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read(text), result);
  }
}

TEST(JsonReader, SyntaxErrorsNeverQuoteTheText) {
  // Some inputs carry a secret inside a broken string, and the expected message names the kind of
  // fault and its place but none of that content. An unclosed string is reported at its last
  // character, here column 23, and a control character at its own column.
  const std::pair<std::string, const char*> rows[] = {
      {R"({"a":1,})",
       "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 "
       "column 8"},
      {"[1, tru]", "syntax error while parsing value - invalid literal at line 1 column 8"},
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 1"},
      {R"({"token": "secret-value)",
       "syntax error while parsing value - invalid string: missing closing quote at line 1 "
       "column 23"},
      {"{\"token\": \"secret\x01value\"}",
       "syntax error while parsing value - invalid string: control character U+0001 (SOH) must be "
       "escaped to \\u0001 at line 1 column 18"},
      {"[\"secret\xff\"]",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column "
       "9"},
      {"1e500", "number overflow at line 1 column 5"},
      // The token read last is '[': the expected tokens named by the message stay whole.
      {"[",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 1"},
      {"{} x",
       "syntax error while parsing value - invalid literal; expected end of input at "
       "line 1 column 4"},
      {"{\n\"a\": [1,\n2,,]}",
       "syntax error while parsing value - unexpected ','; expected '[', "
       "'{', or a literal at line 3 column 3"},
  };
  for (const auto& [text, message] : rows) {
    SCOPED_TRACE(text);
    auto document = parse_document(text);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().to_string(), message);
  }
}

TEST(JsonReader, KeepsNulAndUnicodeAsData) {
  auto document = parse_document(R"(["a\u0000b", "\u00e9\ud83c\udf89", "tab\t"])");
  ASSERT_TRUE(document);
  auto texts = yaml::read_string_list(Value::root(*document, yaml::Mode::strict));
  ASSERT_TRUE(texts);
  // The length 3 is needed because a literal would otherwise end at the NUL. The escaped surrogate
  // pair must come out as one four-byte UTF-8 character.
  EXPECT_EQ(*texts, (std::vector<std::string>{std::string("a\0b", 3), "\xc3\xa9\xf0\x9f\x8e\x89",
                                              "tab\t"}));
}

TEST(JsonReader, NestingDeeperThanTheLimitIsRefused) {
  auto document = parse_document(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(document);
  // Column 129 is the first bracket past the limit, so the refusal points there however deep the
  // text goes on. Exactly 128 levels still parse.
  EXPECT_EQ(document.error().to_string(), "nesting deeper than 128 levels at line 1 column 129");
  EXPECT_TRUE(parse_document(std::string(128, '[') + std::string(128, ']')));
}

TEST(JsonReader, NumbersKeepTheirType) {
  auto document = parse_document(R"([-9223372036854775808, 18446744073709551615, 1.0, 1e2])");
  ASSERT_TRUE(document);
  const Value root = Value::root(*document, yaml::Mode::strict);
  EXPECT_EQ(yaml::read_i64(root.item(0)), INT64_MIN);
  EXPECT_EQ(yaml::read_u64(root.item(1)), UINT64_MAX);
  EXPECT_EQ(root.item(1).describe(), "integer `18446744073709551615`");
  EXPECT_EQ(root.item(2).describe(), "floating point `1.0`");
  // 1e2 is a whole number, but its exponent makes it floating point, so the integer reader refuses
  // it instead of converting.
  EXPECT_EQ(yaml::read_u64(root.item(3)).error().to_string(),
            "invalid type: floating point `100.0`, expected u64 at line 1 column 51");
}

}  // namespace
}  // namespace vesk::platform::json
