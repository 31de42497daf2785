/*
 * Counts characters by stepping through decoded UTF-8 sequences and uses that count to pad cells.
 */
#include "interface/format/padding.h"

#include "platform/text/unicode.h"

namespace vesk::interface::format {

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();
       pos += platform::text::decode_utf8(text, pos).length) {
    ++count;
  }
  return count;
}

void append_padded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  const std::size_t chars = char_count(text);
  // The comparison also guards the unsigned subtraction, which would wrap for a text longer than
  // width.
  if (chars < width) out.append(width - chars, ' ');
}

}  // namespace vesk::interface::format
