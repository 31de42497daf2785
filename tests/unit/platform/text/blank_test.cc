/*
 * Checks that is_blank accepts the empty string and strings made up of the six ASCII white space
 * characters, and that one other character among them makes the answer false.
 */
#include "platform/text/blank.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vesk::platform::text {
namespace {

TEST(Blank, OnlyAsciiWhiteSpaceIsBlank) {
  using namespace std::string_view_literals;
  struct Row {
    const char* name;
    std::string_view text;
    bool blank;
  };
  // The sv suffix carries the length: a view built from a plain "\0" would end at the NUL, be
  // empty and so count as blank.
  const Row rows[] = {
      {"empty", "", true},
      {"all_six_together", " \t\n\v\f\r", true},
      {"space", " ", true},
      {"tab", "\t", true},
      {"line_feed", "\n", true},
      {"vertical_tab", "\v", true},
      {"form_feed", "\f", true},
      {"carriage_return", "\r", true},
      {"a_letter_among_blanks", " \tx\r\n", false},
      {"nul", "\0"sv, false},
      {"nul_among_blanks", " \0 "sv, false},
      {"no_break_space", "\u00A0", false},
      {"ideographic_space", "\u3000", false},
      {"unit_separator", "\x1F", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_blank(row.text), row.blank);
  }
}

}  // namespace
}  // namespace vesk::platform::text
