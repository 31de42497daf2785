#pragma once

#include <string_view>

namespace vesk::platform::text {

// Whether `text` is empty or holds only ASCII white space: space, tab, line feed, vertical tab,
// form feed and carriage return (C's isspace in the "C" locale, whatever the process's locale).
// Any other byte, a NUL or a byte of a multi-byte character among them, makes it not blank.
bool is_blank(std::string_view text);

}  // namespace vesk::platform::text
