/*
 * Checks decode_utf8_lossy and is_valid_utf8 on the same bytes: well-formed text comes back
 * unchanged and each maximal ill-formed part becomes one U+FFFD.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text/lossy_utf8.h"

namespace vesk::platform::text {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalSubpartOnce) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const std::string r = "\xEF\xBF\xBD";
  // E2 82 could still have begun a character, so the two bytes share one replacement. E0 80 could
  // not, so E0, 80 and AF get one each.
  const Row rows[] = {
      {"ascii", "plain text\n", "plain text\n"},
      {"valid_multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"empty", "", ""},
      {"lone_ff",
       "a\xFF"
       "b",
       "a" + r + "b"},
      {"two_stray_continuations", "\x80\x80", r + r},
      {"truncated_three_byte_before_ascii",
       "\xE2\x82"
       "A",
       r + "A"},
      {"truncated_at_end", "ok\xF0\x9F\x98", "ok" + r},
      {"overlong_two_byte", "\xC0\xAF", r + r},
      {"overlong_three_byte", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above_max", "\xF4\x90\x80\x80", r + r + r + r},
      {"lead_then_valid_lead", "\xE2\xC3\xA9", r + "\xC3\xA9"},
      {"nul_kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode_utf8_lossy(row.bytes), row.text);
    // Decoding leaves the bytes as they were exactly when they are well formed, so the expected
    // validity follows from the other two columns.
    EXPECT_EQ(is_valid_utf8(row.bytes), row.bytes == row.text);
  }
}

}  // namespace
}  // namespace vesk::platform::text
