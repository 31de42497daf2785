#pragma once

#include <string>
#include <string_view>

namespace vesk::platform::text {

// The full Unicode upper-case mapping of UTF-8 text (Unicode 14): every character is replaced by
// its upper-case form, which may be several characters ("ß" becomes "SS", "ŉ" becomes "ʼN").
// No mapping depends on the surrounding text or on a language. Bytes that are not well-formed
// UTF-8 are copied unchanged.
std::string to_upper(std::string_view text);

}  // namespace vesk::platform::text
