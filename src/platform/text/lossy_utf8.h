#pragma once

#include <string>
#include <string_view>

namespace vesk::platform::text {

// Whether `bytes` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: well-formed sequences are kept, and each maximal ill-formed part (the
// longest start of a sequence that could still have become well-formed, or else a single byte)
// becomes one U+FFFD. Used for what child processes print, which may be in any encoding.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace vesk::platform::text
