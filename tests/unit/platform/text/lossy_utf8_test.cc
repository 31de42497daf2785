/*
 * Exercises lossy decoding and validation together, with the expected validity stated in each row,
 * then validation alone on texts that place faults at chosen distances from the start.
 */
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
  // A cut-short prefix such as F0 9F 98 is one part and yields one r, while C0, F5 and FF can
  // start no character and are replaced byte by byte. ED A0 would encode a surrogate, so ED ends
  // its part at once and A0 and 80 follow singly.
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

// Whole words of ASCII are passed over at once: a fault right after such a run, inside a word or
// in the short tail must still be found, and a well-formed character between runs kept.
TEST(IsValidUtf8, FindsFaultsAroundAsciiRuns) {
  struct Row {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // With words of eight bytes, the four-byte character takes offsets 6 to 9 and so straddles the
  // edge at 8, E3 in cut_short_at_end_of_word is the word's last byte, and the 26 letters leave a
  // tail of two.
  const Row rows[] = {
      {"long_ascii", "abcdefghijklmnopqrstuvwxyz", true},
      {"character_between_runs", "abcdefgh\xC2\xB5ijklmnop", true},
      {"four_byte_across_word_edge", "abcdef\xF0\x9F\x98\x80ghijklmn", true},
      {"stray_byte_after_run", "abcdefgh\x80", false},
      {"stray_byte_inside_word",
       "abc\xFF"
       "defghijk",
       false},
      {"cut_short_at_end_of_word", "abcdefg\xE3", false},
      {"surrogate_after_two_runs", "abcdefghijklmnop\xED\xA0\x80", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_valid_utf8(row.bytes), row.valid);
  }
}

}  // namespace
}  // namespace vesk::platform::text
