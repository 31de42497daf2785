/*
 * Searches the view's whole length, so a NUL in last place counts too.
 */
#include "platform/os/nul.h"

namespace vesk::platform::os {

bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace vesk::platform::os
