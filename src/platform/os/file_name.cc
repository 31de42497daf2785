/*
 * Judges a name by its characters alone, without looking at the file system.
 */
#include "platform/os/file_name.h"

namespace vesk::platform::os {

bool is_plain_file_name(std::string_view name) {
  // The explicit length 3 keeps the NUL in the set.
  constexpr std::string_view forbidden("/\\\0", 3);
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(forbidden) == std::string_view::npos;
}

}  // namespace vesk::platform::os
