/*
 * Pins how evaluate_boolean sorts a JSON value into ready, drifted or an error. Each outcome is
 * reduced to one string, so a single table covers all three; error rows list only what follows the
 * shared prefix.
 */
#include "runtime/evaluate/evaluate_boolean.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vesk::runtime::evaluate {
namespace {

using nlohmann::json;

TEST(EvaluateBoolean, OnlyBooleansAndTheirExactTextsAreAnswers) {
  struct Row {
    const char* name;
    json value;
    const char* expected;  // "ready", the drift reason, or the error's text
  };
  const char* not_boolean =
      "unexpected query result: SQL condition must return a scalar boolean (true/false), got: ";
  // Text matches in any letter case, but blanks and newlines are not trimmed. Error rows show the
  // value as JSON prints it: a newline becomes backslash and n, and the invalid byte ff becomes
  // U+FFFD.
  const Row rows[] = {
      {"true", true, "ready"},
      {"false", false, "condition returned false"},
      {"text_true_capitals", "TRUE", "ready"},
      {"text_true_mixed_case", "tRuE", "ready"},
      {"text_false_mixed_case", "False", "condition returned false"},
      {"text_with_leading_blank", " true", R"(" true")"},
      {"text_with_trailing_newline", "false\n", R"("false\n")"},
      {"text_yes", "yes", R"("yes")"},
      {"empty_text", "", R"("")"},
      {"one", 1, "1"},
      {"zero", 0, "0"},
      {"float_one", 1.0, "1.0"},
      {"null", nullptr, "null"},
      {"array", json::array({true}), "[true]"},
      {"object", json{{"ok", true}}, R"({"ok":true})"},
      {"text_not_utf8", "tr\xffue", "\"tr\xef\xbf\xbdue\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto status = evaluate_boolean(row.value);
    std::string text;
    if (!status) {
      text = status.error().to_string();
      // With position 0, rfind can match only at the start. The erase below relies on this, as it
      // cuts by length alone.
      ASSERT_EQ(text.rfind(not_boolean, 0), 0u) << text;
      text.erase(0, std::string(not_boolean).size());
    } else if (status->is_ready()) {
      text = "ready";
    } else {
      text = std::get<ConditionStatus::Drifted>(status->variant).reason;
    }
    EXPECT_EQ(text, row.expected);
  }
}

}  // namespace
}  // namespace vesk::runtime::evaluate
