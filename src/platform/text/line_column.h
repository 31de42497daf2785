#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk::platform::text {

struct LineColumn {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// Where byte `offset` of UTF-8 text stands (an offset past the end: the end). Lines count from 1,
// a new one after each '\n'. Columns count characters, each byte that is not a UTF-8
// continuation byte starting one, so that an ill-formed byte counts as a character of its own;
// the first place of a line is column `first_column`, as the reader whose position it reports
// numbers it (0: the column of the character just before the offset, 1: of the one at it).
LineColumn line_column_at(std::string_view text, std::size_t offset, std::uint32_t first_column);

}  // namespace vesk::platform::text
