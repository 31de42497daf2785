/*
 * Checks that require_str returns a field's text only when the YAML value is a string, and reports
 * other kinds of value with the same missing-field error as a key that is absent. The test parses
 * one document, copies its entries into an OutputFields table under their key texts, and looks up
 * each row's key there.
 */
#include "runtime/warehouse/dbt_profile/output_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/yaml/parser.h"
#include "platform/yaml/value.h"

namespace vesk::runtime::warehouse::dbt_profile {
namespace {

namespace yaml = platform::yaml;

TEST(RequireStr, TakesOnlyTextValues) {
  auto document = yaml::parse_single(R"(
path: warehouse.db
empty: ""
quoted_number: "5432"
tagged_number: !!str 5432
number: 5432
float: 1.5
boolean: true
null_value: ~
left_empty:
list: [a]
mapping: {a: b}
)");
  ASSERT_TRUE(document);
  const yaml::Value root = yaml::Value::root(*document, yaml::Mode::strict);
  OutputFields fields;
  for (std::size_t i = 0; i < root.entry_count(); ++i) {
    fields.insert_or_assign(std::string(root.key(i).text()), root.value(i));
  }
  struct Row {
    const char* key;
    std::string result;  // the text, or the error
  };
  // Quotes or the !!str tag make 5432 text, while the bare 5432 is a number and is refused rather
  // than converted. An empty string counts as present, so its result is "" and not an error,
  // unlike left_empty, which is null.
  const Row rows[] = {
      {"path", "warehouse.db"},
      {"empty", ""},
      {"quoted_number", "5432"},
      {"tagged_number", "5432"},
      {"number", "missing required field 'number' in profile output"},
      {"float", "missing required field 'float' in profile output"},
      {"boolean", "missing required field 'boolean' in profile output"},
      {"null_value", "missing required field 'null_value' in profile output"},
      {"left_empty", "missing required field 'left_empty' in profile output"},
      {"list", "missing required field 'list' in profile output"},
      {"mapping", "missing required field 'mapping' in profile output"},
      {"absent", "missing required field 'absent' in profile output"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    auto text = require_str(fields, row.key);
    EXPECT_EQ(text ? *text : text.error().to_string(), row.result);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::dbt_profile
