#pragma once

#include <optional>
#include <string_view>

namespace vesk::runtime::storage {

// A stored readiness value: the JSON literal true or false, white space around it allowed;
// nullopt for anything else.
std::optional<bool> parse_readiness(std::string_view text);

// What is stored for a readiness value: "true" or "false", nothing before or after.
inline std::string_view readiness_text(bool ready) { return ready ? "true" : "false"; }

}  // namespace vesk::runtime::storage
