/*
 * Checks a name against two rules in turn and returns the message for the first one broken.
 */
#include "runtime/kind/connection/snowflake_session_name.h"

#include <fmt/format.h>

#include "platform/text/blank.h"
#include "platform/text/control_character.h"

namespace vesk::runtime::kind::connection {

std::optional<std::string> snowflake_session_name_problem(std::string_view key,
                                                          std::string_view name) {
  // Blankness is tested first, so a name of a single tab is reported as empty.
  if (platform::text::is_blank(name)) return fmt::format("{} must not be empty", key);
  if (platform::text::has_control_character(name)) {
    return fmt::format("{} must not contain control characters", key);
  }
  return std::nullopt;
}

}  // namespace vesk::runtime::kind::connection
