#pragma once

#include <string>
#include <string_view>

namespace vesk::platform::text {

// `bytes` as valid UTF-8: every ill-formed sequence is replaced by U+FFFD, one replacement per
// maximal subpart (a lead byte with the continuation bytes that still fit it: "\xE2\x82" before
// "A" is one replacement, a stray "\x80\x80" two). Valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace vesk::platform::text
