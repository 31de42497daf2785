#pragma once

#include <string>
#include <string_view>

namespace vesk::platform::text {

// ASCII case: only the letters A to Z change, every other byte stays as it is, whatever the
// process's locale. For the words that a protocol or a file format spells in ASCII and reads
// without regard to case (URL schemes, HTTP header names, INI keys, "true"); text a person wrote
// takes the full mapping of to_lower (lower_case.h).
constexpr char to_ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string to_ascii_lower(std::string_view text);

// Whether `a` and `b` are the same bytes but for the case of ASCII letters.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace vesk::platform::text
