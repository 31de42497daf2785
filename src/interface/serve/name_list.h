#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/json/json_error.h"

namespace vesk::interface::serve {

// The names a halt or a resume returns, as a compact JSON array of strings ("[]" for none).
// Fails only on text that is not UTF-8.
std::expected<std::string, platform::json::Error> write_names(
    const std::vector<std::string>& names);

}  // namespace vesk::interface::serve
