#pragma once

#include <string_view>

namespace vesk::platform::os {

// Text read from YAML or JSON may hold a NUL character ("\0" in a double-quoted scalar, "\u0000"
// in JSON): the readers keep it as data. Where text becomes a path, a program argument or an
// environment entry, the C interfaces would cut it short at the NUL, so every such place refuses
// it first with its own error.
bool contains_nul(std::string_view text);

}  // namespace vesk::platform::os
