#pragma once

#include <string_view>

#include "interface/py/host_error.h"

namespace vesk::interface::py {

// A str argument that holds JSON text is read with its whole length, but JSON never holds a raw
// NUL character (one inside a string is written "\u0000") and the JSON reader takes a NUL for
// the end of the text: "[]\0..." would pass as "[]" with the rest unread. Such an argument is
// refused with RuntimeError "argument '{parameter}': JSON text contains a NUL character"; a body
// checks its JSON arguments before it does anything else.
HostResult<void> check_json_argument(std::string_view parameter, std::string_view text);

}  // namespace vesk::interface::py
