#include "platform/text/lossy_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::platform::text {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachMaximalIllFormedPartOnce) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string text;
    bool valid;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Row rows[] = {
      {"ascii", "a b\n", "a b\n", true},
      {"well_formed_kept", "\xC2\xB5\xE3\x80\x80\xF0\x9F\x98\x80",
       "\xC2\xB5\xE3\x80\x80\xF0\x9F\x98\x80", true},
      {"stray_continuations_each", "a\x80\x80z", "a" + r + r + "z", false},
      {"cut_short_three_byte_is_one", "\xE3\x80z", r + "z", false},
      {"cut_short_four_byte_at_end", "\xF0\x9F\x98", r, false},
      {"overlong_lead_each_byte", "\xC0\xAF", r + r, false},
      {"surrogate_each_byte", "\xED\xA0\x80", r + r + r, false},
      {"above_unicode_each_byte", "\xF4\x90\x80\x80", r + r + r + r, false},
      {"bytes_that_never_lead", "\xF5\xFF", r + r, false},
      {"lead_then_ascii", "\xC3(", r + "(", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode_utf8_lossy(row.bytes), row.text);
    EXPECT_EQ(is_valid_utf8(row.bytes), row.valid);
  }
}

}  // namespace
}  // namespace vesk::platform::text
