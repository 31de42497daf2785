/*
 * Exercises the low-level string scan, the unescaping of what it found, and the check that a
 * number fits a finite double.
 */
#include "platform/json/json_cursor.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::platform::json {
namespace {

// A string cut anywhere is no string, whatever the bytes after the cut: the cursor reads nothing
// past its end.
TEST(JsonCursor, NeverReadsPastTheEnd) {
  for (const std::string token : {R"("abcdefghijklmnopqrstuvwx")", R"("abcdefgh\n\u00e9é")"}) {
    // Starting at 1 keeps the opening quote, and stopping before the full size leaves out the
    // closing one. The rest of the token still lies in memory after the cut, so a scan that ran on
    // would find that quote and wrongly succeed.
    for (std::size_t length = 1; length < token.size(); ++length) {
      SCOPED_TRACE(token.substr(0, length));
      JsonCursor cursor{token.data(), token.data() + length};
      std::string_view raw;
      bool escaped = false;
      EXPECT_FALSE(cursor.scan_string(raw, escaped));
    }
    JsonCursor whole{token.data(), token.data() + token.size()};
    std::string_view raw;
    bool escaped = false;
    EXPECT_TRUE(whole.scan_string(raw, escaped));
    EXPECT_EQ(whole.p, whole.end);
  }
}

TEST(JsonCursor, UnescapesWhatItChecked) {
  const std::string token = R"("a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00")";
  JsonCursor cursor{token.data(), token.data() + token.size()};
  std::string_view raw;
  bool escaped = false;
  ASSERT_TRUE(cursor.scan_string(raw, escaped));
  EXPECT_TRUE(escaped);
  EXPECT_EQ(unescape(raw), "a\"b\\c/d\b\f\n\r\té\U0001F600");
}

TEST(JsonCursor, NumbersMustReadAsFiniteDoubles) {
  struct Row {
    const char* token;
    bool finite;
  };
  // The exponent alone does not decide: 0.001e311 is 1e308 and fits, while 1798e305 is 1.798e308,
  // just above the largest double. Values too small for a double still count as finite.
  const Row rows[] = {{"1e308", true},     {"1e309", false},    {"-1e309", false},
                      {"1e-400", true},    {"0.000e999", true}, {"1798e305", false},
                      {"0.001e311", true}, {"0.01e311", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.token);
    EXPECT_EQ(finite_number(row.token), row.finite);
  }
}

}  // namespace
}  // namespace vesk::platform::json
