/*
 * Stops at the first match; the cast keeps bytes from 0x80 up from comparing as negative where
 * char is signed.
 */
#include "platform/text/control_character.h"

#include <algorithm>

namespace vesk::platform::text {

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace vesk::platform::text
