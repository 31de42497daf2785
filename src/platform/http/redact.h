#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform::http {

// Takes credentials out of a text meant for a message: the user-information part of every
// URL-like word ("scheme://user:password@host" becomes "scheme://***@host", "user@host" becomes
// "***@host"), then every occurrence of each listed secret of four or more characters, replaced by
// "***".
std::string redact(std::string text, const std::vector<std::string_view>& secrets);

}  // namespace vesk::platform::http
