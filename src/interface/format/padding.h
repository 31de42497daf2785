#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::interface::format {

// Tables measure their columns in bytes (the UTF-8 length of a text) but fill with spaces by
// characters: a text padded to width W is followed by as many spaces as make it W characters
// long. A cell with multi-byte characters therefore makes its column wider than its characters
// need, while every line of the column stays equally long in characters. Widths are plain sizes:
// a column may be as wide as its widest cell, however wide that is.

// Characters of UTF-8 text; a byte that starts no well-formed sequence counts as one.
std::size_t char_count(std::string_view text);

// Appends `text`, then spaces up to `width` characters (none when it is that long already).
void append_padded(std::string& out, std::string_view text, std::size_t width);

}  // namespace vesk::interface::format
