#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::platform::http {

// RFC 3986 percent-encoding of UTF-8 bytes: the unreserved characters A-Z a-z 0-9 '-' '.' '_' '~'
// stay, every other byte becomes "%XX" with upper-case hex digits (a space is "%20").
std::string percent_encode(std::string_view text);

// An "application/x-www-form-urlencoded" body: "name=value" pairs in the given order joined by
// '&'; in names and values A-Z a-z 0-9 '*' '-' '.' '_' stay, a space becomes '+', every other byte
// "%XX".
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace vesk::platform::http
