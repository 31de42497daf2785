/*
 * Holds the fast parser to the document reader: whatever FastDocument accepts must convert to the
 * same value that parse_value gives. The fast path may refuse a text, and the table fixes which
 * ones it does. A second test covers walking members and items through callbacks, where returning
 * false ends the walk.
 */
#include "platform/json/fast_value.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/json_reader.h"
#include "platform/json/json_value.h"

namespace vesk::platform::json {
namespace {

// What the vectorised parser takes, the document reader takes too, and both read the same value.
TEST(FastValue, TakesOnlyWhatTheDocumentReaderReadsAlike) {
  struct Row {
    const char* name;
    std::string text;
    bool fast;  // whether the vectorised parser takes it
  };
  // The limits sit side by side: 18446744073709551615 is the largest unsigned 64-bit integer and
  // is taken, one more is refused. Likewise 64 nested arrays pass and 65 do not, and 1e-400 passes
  // while 1e400 does not.
  const Row rows[] = {
      {"numbers",
       R"([0, -0, -0.0, 1.0, 1e2, -5, 1e-400, 18446744073709551615, -9223372036854775808,)"
       R"( 4.9e-324, 1.7976931348623157e308, 0.1])",
       true},
      {"strings",
       R"({"a": "\u00e9\ud83d\ude00\n\u0000", "": "", "b": "caf)"
       "\xc3\xa9"
       R"("})",
       true},
      {"key_twice_keeps_the_last", R"({"k": 1, "k": {"x": [true, false, null]}})", true},
      {"deep_enough", std::string(64, '[') + std::string(64, ']'), true},
      {"too_deep", std::string(65, '[') + std::string(65, ']'), false},
      {"integer_beyond_64_bits", "18446744073709551616", false},
      {"negative_beyond_64_bits", "-9223372036854775809", false},
      {"too_large_for_a_double", "1e400", false},
      {"byte_order_mark", "\xEF\xBB\xBF[1]", false},
      {"text_after_the_value", "[1] [2]", false},
      {"lone_surrogate", R"(["\udc00"])", false},
      {"raw_tab_in_string", "[\"a\tb\"]", false},
      {"literal_cut_short", "[tru]", false},
      {"leading_zero", "[01]", false},
      {"ill_formed_utf8", "[\"\xC3\"]", false},
      {"empty", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto fast = FastDocument::parse(row.text);
    EXPECT_EQ(fast.has_value(), row.fast);
    // A refused text has no fast value to compare.
    if (!fast) continue;
    auto exact = parse_value(row.text);
    ASSERT_TRUE(exact) << exact.error().to_string();
    const nlohmann::json value = fast_to_value(fast->root());
    EXPECT_EQ(value, *exact);
    // Equal values may still differ in kind (1 unsigned or signed, 1.0 or 1): the text shows it.
    EXPECT_EQ(value.dump(), exact->dump());
  }
}

TEST(FastValue, VisitsMembersInTheOrderWrittenAndStopsWhenAsked) {
  std::string text = R"({"b": [1, 2, 3], "a": "x", "b": null})";
  auto document = FastDocument::parse(std::string_view(text), text.size());
  ASSERT_TRUE(document);
  std::string keys;
  EXPECT_TRUE(document->root().for_each_member([&](std::string_view key, const FastValue&) {
    keys += key;
    return true;
  }));
  // The walk reports the repeated key b both times, unlike fast_to_value, which keeps the last
  // one.
  EXPECT_EQ(keys, "bab");
  int items = 0;
  document->root().for_each_member([&](std::string_view, const FastValue& value) {
    if (value.type() != FastValue::Type::array) return true;
    // The first item makes the count 1 and goes on, the second makes it 2 and stops, so the third
    // is not visited and the call returns false.
    EXPECT_FALSE(value.for_each_item([&](const FastValue&) { return ++items < 2; }));
    return false;
  });
  EXPECT_EQ(items, 2);
}

}  // namespace
}  // namespace vesk::platform::json
