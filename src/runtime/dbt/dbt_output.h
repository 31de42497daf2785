#pragma once

#include <string>
#include <string_view>

namespace vesk::runtime::dbt {

// What a dbt run printed, as message text: decoded as UTF-8 with each ill-formed part replaced
// by U+FFFD, then trimmed of leading and trailing Unicode white space.
std::string output_text(std::string_view bytes);

}  // namespace vesk::runtime::dbt
