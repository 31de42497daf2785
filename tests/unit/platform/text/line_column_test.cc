/*
 * Checks how line_column_at turns a byte offset into a place: lines count from 1, while the caller
 * picks the column number of a line's first character.
 */
#include "platform/text/line_column.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk::platform::text {
namespace {

TEST(LineColumn, CountsLinesAndCharactersUpToTheOffset) {
  struct Row {
    const char* name;
    std::string text;
    std::size_t offset;
    std::uint32_t first_column;
    std::uint32_t line;
    std::uint32_t column;
  };
  const Row rows[] = {
      {"start_from_one", "abc", 0, 1, 1, 1},
      {"start_from_zero", "abc", 0, 0, 1, 0},
      {"inside_first_line", "abc", 2, 1, 1, 3},
      {"inside_first_line_from_zero", "abc", 2, 0, 1, 2},
      {"just_after_newline", "ab\ncd", 3, 1, 2, 1},
      {"just_after_newline_from_zero", "ab\ncd", 3, 0, 2, 0},
      {"at_the_newline", "ab\ncd", 2, 1, 1, 3},
      {"multibyte_counts_once", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", 9, 1, 1, 4},
      {"inside_a_multibyte_character", "a\xE2\x82\xAC", 3, 1, 1, 3},
      {"ill_formed_byte_is_a_character", "\xFF\xFEx", 2, 1, 1, 3},
      {"carriage_return_is_a_character", "a\r\nb\r\nc", 6, 1, 3, 1},
      {"past_the_end", "a\nbc", 99, 1, 2, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const LineColumn place = line_column_at(row.text, row.offset, row.first_column);
    EXPECT_EQ(place.line, row.line);
    EXPECT_EQ(place.column, row.column);
  }
}

}  // namespace
}  // namespace vesk::platform::text
