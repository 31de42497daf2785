#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::platform::text {

// One character decoded from UTF-8 text: its code point and how many bytes it takes.
// A byte that does not start a well-formed sequence (a stray continuation byte, an overlong
// form, a surrogate, a value above U+10FFFF, a cut-off sequence) decodes as `invalid` with a
// length of 1, so a scan always moves forward.
struct DecodedChar {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool invalid = false;
};

// Decodes the character that starts at byte `pos`. REQUIRES: pos < text.size().
DecodedChar decode_utf8(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of `code_point` (one to four bytes) to `out`.
// REQUIRES: code_point <= U+10FFFF.
void append_utf8(std::string& out, char32_t code_point);

// True for the characters Unicode marks White_Space: tab to carriage return, space, U+0085,
// no-break space, U+1680, U+2000 to U+200A, the line and paragraph separators, U+202F, U+205F
// and U+3000.
bool is_white_space(char32_t code_point);

}  // namespace vesk::platform::text
