#pragma once

#include <string_view>

namespace vesk::platform::os {

// Whether a name (of an asset, a condition, a lock) can become exactly one path component or one
// object-key component. Refused: the empty name, "." and "..", and any name holding '/', '\' or
// NUL (C interfaces would cut the name short at a NUL). Everything else passes, also names that
// begin with a dot, hold ".." next to other characters, spaces or non-ASCII letters.
bool is_plain_file_name(std::string_view name);

}  // namespace vesk::platform::os
