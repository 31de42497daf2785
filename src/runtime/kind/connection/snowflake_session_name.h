#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::runtime::kind::connection {

// What keeps `name`, the text of a Snowflake session's `key` ("database", "schema", "warehouse"
// or "role"), from naming an object; none when nothing does. Snowflake has no object without a
// name, and a name written without quotes holds no white space, so a text that is empty or only
// white space (platform::text::is_blank) names nothing: "{key} must not be empty". A control
// character (platform::text::has_control_character: a NUL, a tab, a line break among them) is no
// part of a name the user meant, and would reach the service as written: "{key} must not contain
// control characters". Any other character passes. A Connection resource and a dbt profile's
// output are held to this one rule.
std::optional<std::string> snowflake_session_name_problem(std::string_view key,
                                                          std::string_view name);

}  // namespace vesk::runtime::kind::connection
