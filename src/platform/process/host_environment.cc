/*
 * Splits each string of the process's `environ` into a name and a value.
 */
#include "platform/process/host_environment.h"

#include <cstddef>
#include <string>
#include <string_view>

extern char** environ;

namespace vesk::platform::process {

Environment host_environment() {
  Environment entries;
  // `environ` itself can be null, as after clearenv().
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Only the first '=' splits: "A=b=c" gives "b=c".
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    entries.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return entries;
}

}  // namespace vesk::platform::process
