#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vesk::platform::os {

// Text read from YAML or JSON may hold a NUL character ("\0" in a double-quoted scalar, "\u0000"
// in JSON): the readers keep it as data. Where text becomes a path, a program argument or an
// environment entry, the C interfaces would cut it short at the NUL, so every such place refuses
// it first with its own error.
bool contains_nul(std::string_view text);
// Whether any of the texts holds a NUL (argument lists).
bool any_contains_nul(std::span<const std::string> texts);
// Whether any key or value holds a NUL (environment maps of any map type).
template <class Map>
bool any_entry_contains_nul(const Map& map) {
  for (const auto& [key, value] : map) {
    if (contains_nul(key) || contains_nul(value)) return true;
  }
  return false;
}

}  // namespace vesk::platform::os
