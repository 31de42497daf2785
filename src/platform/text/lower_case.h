#pragma once

#include <string>
#include <string_view>

namespace vesk::platform::text {

// The full Unicode lower-case mapping of UTF-8 text (Unicode 14): every character is replaced by
// its lower-case form, which may be longer ("İ" becomes "i" followed by a combining dot above),
// and a capital sigma becomes the final form "ς" where it ends a word (after a cased letter and
// not before one, case-ignorable characters such as apostrophes passed over), "σ" elsewhere.
// Bytes that are not well-formed UTF-8 are copied unchanged.
std::string to_lower(std::string_view text);

}  // namespace vesk::platform::text
