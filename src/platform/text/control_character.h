#pragma once

#include <string_view>

namespace vesk::platform::text {

// Whether `text` holds a control character of ASCII: a byte from 0x00 (NUL) to 0x1F, tab and line
// breaks among them, or 0x7F (DEL). In UTF-8 no byte of a multi-byte character lies in that
// range, so any other character, whatever its script, is not one.
bool has_control_character(std::string_view text);

}  // namespace vesk::platform::text
