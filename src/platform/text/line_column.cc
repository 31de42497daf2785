#include "platform/text/line_column.h"

namespace vesk::platform::text {

LineColumn line_column_at(std::string_view text, std::size_t offset, std::uint32_t first_column) {
  LineColumn place{1, first_column};
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++place.line;
      place.column = first_column;
    } else if ((c & 0xC0) != 0x80) {
      ++place.column;
    }
  }
  return place;
}

}  // namespace vesk::platform::text
