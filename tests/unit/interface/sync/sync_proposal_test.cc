/*
 * Checks that reading a proposal takes the text of its _yaml member and ignores the evaluation,
 * whatever its shape. Each row is parsed, and the compiled text or the error's text is compared
 * with one expected string.
 */
#include "interface/sync/sync_proposal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::interface::sync {
namespace {

TEST(ReadProposal, TakesTheCompiledTextOnly) {
  struct Row {
    const char* name;
    const char* text;
    std::string expected;  // the compiled text, or the error's text
  };
  // The array is valid JSON and so gets the missing-field error, while nope fails in the parser:
  // its n could begin null, and the o at column 2 rules that out.
  const Row rows[] = {
      {"both", R"({"asset":"a","_yaml":"y","evaluation":{"evaluationId":"e1","ready":true}})", "y"},
      {"no_evaluation", R"({"_yaml":"y"})", "y"},
      {"id_not_text", R"({"_yaml":"y","evaluation":{"evaluationId":7}})", "y"},
      {"id_null", R"({"_yaml":"y","evaluation":{"evaluationId":null}})", "y"},
      {"evaluation_not_object", R"({"_yaml":"y","evaluation":"e1"})", "y"},
      // Of a member given twice the last counts.
      {"repeated_yaml", R"({"_yaml":"first","_yaml":"last"})", "last"},
      {"repeated_yaml_last_not_text", R"({"_yaml":"y","_yaml":null})",
       "proposal missing _yaml field"},
      {"yaml_not_text", R"({"_yaml":["y"]})", "proposal missing _yaml field"},
      {"array", R"(["y"])", "proposal missing _yaml field"},
      {"not_json", "nope", "syntax error while parsing value - invalid literal at line 1 column 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto proposal = read_proposal(row.text);
    const std::string seen =
        proposal ? proposal->compiled_asset_text : proposal.error().to_string();
    EXPECT_EQ(seen, row.expected);
  }
}

}  // namespace
}  // namespace vesk::interface::sync
