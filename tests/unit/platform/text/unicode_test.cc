/*
 * Covers the primitives for single code points: decoding one character at an offset, appending one
 * as UTF-8 and testing for white space. Decoding also gives the number of bytes to step over, and
 * appending leaves what the string already holds.
 */
#include "platform/text/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::platform::text {
namespace {

TEST(DecodeUtf8, DecodesWellFormedCharactersAndRefusesTheRestOneByteAtATime) {
  struct Row {
    const char* name;
    std::string text;
    char32_t code_point;  // when valid
    std::size_t length;
    bool invalid;
  };
  // Refused input has length 1 whatever its lead byte promised, so a caller that steps by the
  // length tries the next byte on its own: E0 80 AF takes three steps.
  const Row rows[] = {
      {"ascii", "a", U'a', 1, false},
      {"two_bytes", "µ", 0xB5, 2, false},
      {"three_bytes", "\u3000", 0x3000, 3, false},
      {"four_bytes", "\U0001F600", 0x1F600, 4, false},
      {"stray_continuation", "\x80", 0, 1, true},
      {"overlong_slash", "\xC0\xAF", 0, 1, true},
      {"overlong_three_bytes", "\xE0\x80\xAF", 0, 1, true},
      {"surrogate", "\xED\xA0\x80", 0, 1, true},
      {"above_unicode", "\xF4\x90\x80\x80", 0, 1, true},
      {"cut_short", "\xE3\x80", 0, 1, true},
      {"continuation_missing",
       "\xC2"
       "a",
       0, 1, true},
      {"invalid_lead", "\xFF", 0, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DecodedChar c = decode_utf8(row.text, 0);
    EXPECT_EQ(c.invalid, row.invalid);
    EXPECT_EQ(c.length, row.length);
    // A refused row's code point is not compared.
    if (!row.invalid) EXPECT_EQ(c.code_point, row.code_point);
  }
}

TEST(AppendUtf8, WritesTheShortestFormAtEachLengthBoundary) {
  struct Row {
    const char* name;
    char32_t code_point;
    std::string bytes;
  };
  // 0x7FF fills the 11 bits of the two-byte form and gives DF BF; 0x800 needs a third byte.
  const Row rows[] = {
      {"last_one_byte", 0x7F, "\x7F"},
      {"first_two_bytes", 0x80, "\xC2\x80"},
      {"last_two_bytes", 0x7FF, "\xDF\xBF"},
      {"first_three_bytes", 0x800, "\xE0\xA0\x80"},
      {"last_three_bytes", 0xFFFF, "\xEF\xBF\xBF"},
      {"first_four_bytes", 0x10000, "\xF0\x90\x80\x80"},
      {"last_code_point", 0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out = "x";
    append_utf8(out, row.code_point);
    EXPECT_EQ(out, "x" + row.bytes);
  }
}

TEST(IsWhiteSpace, FollowsTheUnicodeWhiteSpaceProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x85}, char32_t{0xA0},
                     char32_t{0x1680}, char32_t{0x2000}, char32_t{0x200A}, char32_t{0x2028},
                     char32_t{0x2029}, char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}}) {
    // The cast makes a failure print the code point as a number.
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  // U+200B, U+FEFF and U+180E are easily taken for spaces but lack the property.
  for (char32_t c : {U'a', U'\0', char32_t{0x08}, char32_t{0x1F}, char32_t{0x200B},
                     char32_t{0xFEFF}, char32_t{0x180E}}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace vesk::platform::text
