/*
 * Pins how JSON text becomes an nlohmann::json value and how such a value is then read into a
 * struct. Results of parse_value are compared with nlohmann's own parser, and its failures with
 * exact error texts that carry line and column. The last test chains the two halves: parse_value
 * makes the value, and read_value passes it to read_pair, which fills a Pair through the YAML
 * record reader. Errors of that second step carry no position.
 */
#include "platform/json/json_value.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/yaml/reader.h"

namespace vesk::platform::json {
namespace {

TEST(JsonValue, ParsesEveryKindAsNlohmannWould) {
  const char* text =
      R"({"z": [true, false, null], "a": {"n": -9223372036854775808, "u": 18446744073709551615,)"
      R"( "big": 18446744073709551616, "f": 1.0, "e": 1e2, "s": "é\u0000"}, "dup": 1, "dup": 2})";
  auto value = parse_value(text);
  ASSERT_TRUE(value) << value.error().to_string();
  EXPECT_EQ(*value, nlohmann::json::parse(text));
  // 18446744073709551615 is the largest 64-bit unsigned number and keeps its digits; one more no
  // longer fits and becomes the double 1.8446744073709552e+19. The repeated "dup" keeps its last
  // value, 2.
  EXPECT_EQ(value->dump(),
            R"({"a":{"big":1.8446744073709552e+19,"e":100.0,"f":1.0,"n":-9223372036854775808,)"
            R"("s":"é\u0000","u":18446744073709551615},"dup":2,"z":[true,false,null]})");
  // nlohmann compares numbers by value across their kinds, so the equality above would not notice
  // a changed kind.
  EXPECT_TRUE((*value)["a"]["u"].is_number_unsigned());
  EXPECT_TRUE((*value)["a"]["n"].is_number_integer());
}

TEST(JsonValue, ErrorsAreThoseOfTheDocumentReader) {
  struct Row {
    const char* name;
    std::string text;
    const char* message;
  };
  // Columns count from 1. The unclosed string ends at column 17, the final "t", and the message
  // does not quote the token. With 129 brackets, the one at column 129 is the first past the limit
  // of 128.
  const Row rows[] = {
      {"empty", "",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 1"},
      {"unterminated_secret", R"({"token": "secret)",
       "syntax error while parsing value - invalid string: missing closing quote at line 1 "
       "column 17"},
      {"too_deep", std::string(129, '[') + std::string(129, ']'),
       "nesting deeper than 128 levels at line 1 column 129"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto value = parse_value(row.text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().to_string(), row.message);
  }
}

// A number below the range of a double reads as zero, as nlohmann reads it, whatever its form.
TEST(JsonValue, NumbersBelowTheRangeOfADoubleReadAsZero) {
  // The third row is 1e-301 times 1e-100, so it falls below the range only once its exponent is
  // applied. 4.9e-324 is the smallest double above zero and marks the edge.
  const std::string rows[] = {
      "[0." + std::string(400, '0') + "1]",
      "[-0." + std::string(400, '0') + "1]",
      "[0." + std::string(300, '0') + "1e-100]",
      "[1e-400]",
      "[4.9e-324]",
  };
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    auto value = parse_value(text);
    ASSERT_TRUE(value) << value.error().to_string();
    EXPECT_EQ(*value, nlohmann::json::parse(text));
    // An integer 0 would also compare equal to 0.0, so the kind is checked apart.
    EXPECT_TRUE(value->at(0).is_number_float());
  }
}

// A record of two members, read as the typed reader reads records.
struct Pair {
  std::string name;
  nlohmann::json value;
};

yaml::Read<Pair> read_pair(const yaml::Value& value) {
  Pair pair;
  // The entries name the members of the local pair, which the reader fills in place; the pair is
  // returned only once the status shows success.
  auto status = yaml::read_record(value, "struct Pair",
                                  {yaml::required("name", pair.name, yaml::read_string),
                                   yaml::required("value", pair.value, to_value)});
  if (!status) return std::unexpected(std::move(status.error()));
  return pair;
}

TEST(JsonValue, RecordsReadFromAParsedValue) {
  struct Row {
    const char* name;
    const char* text;
    const char* outcome;  // "name=value" or the error's text
  };
  const Row rows[] = {
      // A key given twice in the text is one member of the value: no duplicate error.
      {"last_of_a_repeated_key", R"({"name": "a", "name": "b", "value": [1, -2, 1.5, null]})",
       "b=[1,-2,1.5,null]"},
      {"positional", R"(["n", {"x": true}])", R"(n={"x":true})"},
      {"strings_stay_strings", R"({"name": "n", "value": "42"})", R"(n="42")"},
      {"missing_member_without_position", R"({"name": "n"})", "missing field `value`"},
      {"wrong_type_without_position", R"({"name": 5, "value": 1})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The parse result is dereferenced unchecked, so a row's text must be valid JSON; only the
    // record step may fail here.
    auto pair = read_value(*parse_value(row.text), read_pair);
    EXPECT_EQ(pair ? pair->name + "=" + pair->value.dump() : pair.error().to_string(), row.outcome);
  }
}

}  // namespace
}  // namespace vesk::platform::json
