#include "platform/os/nul.h"

namespace vesk::platform::os {

bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool any_contains_nul(std::span<const std::string> texts) {
  for (const std::string& text : texts) {
    if (contains_nul(text)) return true;
  }
  return false;
}

}  // namespace vesk::platform::os
