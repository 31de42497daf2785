/*
 * Checks that has_control_character finds a byte below 0x20 or the byte 0x7F wherever it stands,
 * and reports none for empty text, printable ASCII or multibyte characters.
 */
#include "platform/text/control_character.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vesk::platform::text {
namespace {

TEST(ControlCharacter, OnlyAsciiControlsCount) {
  using namespace std::string_view_literals;
  struct Row {
    const char* name;
    std::string_view text;
    bool control;
  };
  // The NUL rows need the sv suffix, since a view of a plain literal would stop before the NUL.
  // U+0085 is a control character in Unicode, but its UTF-8 bytes C2 85 are both above 0x7F, so it
  // does not count.
  const Row rows[] = {
      {"empty", "", false},
      {"letters", "RAW_1", false},
      {"space", "a b", false},
      {"nul_alone", "\0"sv, true},
      {"nul_inside", "R\0W"sv, true},
      {"tab_before", "\tRAW", true},
      {"line_feed_after", "RAW\n", true},
      {"carriage_return", "a\rb", true},
      {"unit_separator", "a\x1F", true},
      {"delete", "a\x7F", true},
      {"tilde_before_delete", "~", false},
      // Characters of more than one byte, none of whose bytes is below 0x20 or 0x7F itself.
      {"e_acute", "Caf\u00E9", false},
      {"cjk", "\u540D\u524D", false},
      {"no_break_space", "\u00A0", false},
      {"next_line_c1", "\u0085", false},
      {"delete_beside_multibyte", "\u00E9\x7F", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(has_control_character(row.text), row.control);
  }
}

}  // namespace
}  // namespace vesk::platform::text
