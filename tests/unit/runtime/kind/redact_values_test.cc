/*
 * Checks that redact_values keeps the kind of value named in a YAML read error but drops the value
 * itself, and leaves messages without a value unchanged. redacted() sends both parse errors and
 * read errors through it, so the rows cover both sources.
 */
#include "runtime/kind/redact_values.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "platform/yaml/parser.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"

namespace vesk::runtime::kind {
namespace {

namespace yaml = platform::yaml;

// The message of reading the YAML `text` as a string map, after redact_values.
std::string redacted(const std::string& text) {
  auto document = yaml::parse_single(text);
  if (!document) return redact_values(std::move(document.error())).to_string();
  // The root is strict, so a bare number is an error as a map value, which the value_in_a_map row
  // relies on.
  auto read = yaml::read_string_map<std::map<std::string, std::string>>(
      yaml::Value::root(*document, yaml::Mode::strict));
  if (read) return "read";
  return redact_values(std::move(read.error())).to_string();
}

TEST(RedactValues, NamesTheKindOfValueFoundButNeverItsText) {
  struct Row {
    const char* name;
    const char* text;
    const char* message;
  };
  // string_with_quotes holds double quotes and backticks, the marks that messages put around
  // values, so a removal that stopped at the first closing mark would leave part of the text
  // behind.
  const Row rows[] = {
      {"string", "s3cret\n", "invalid type: string, expected a map"},
      {"string_with_quotes", "'a \"b\" `c`'\n", "invalid type: string, expected a map"},
      {"integer", "123456\n", "invalid type: integer, expected a map"},
      {"float", "1.5\n", "invalid type: floating point, expected a map"},
      {"boolean", "true\n", "invalid type: boolean, expected a map"},
      {"value_in_a_map", "a: 42\n", "invalid type: integer, expected a string"},
      // Messages that quote no value stay as they are.
      {"sequence", "[1]\n", "invalid type: sequence, expected a map"},
      {"null", "~\n", "invalid type: unit value, expected a map"},
      {"syntax", "a: [1\n",
       "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at "
       "line 1 column 4"},
      {"read", "a: b\n", "read"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(redacted(row.text), row.message);
  }
}

}  // namespace
}  // namespace vesk::runtime::kind
