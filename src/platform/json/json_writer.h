#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/json/json_error.h"

namespace vesk::platform::json {

// Compact text: no spaces, non-ASCII raw, control characters escaped, no final newline.
// nlohmann::json writes object members sorted by key; ordered_json in the order they were added,
// which is what records with a declared member order use.
std::expected<std::string, Error> write_compact(const nlohmann::json& value);
std::expected<std::string, Error> write_compact(const nlohmann::ordered_json& value);
// Pretty text with two-space indentation, empty containers as [] and {}, no final newline.
std::expected<std::string, Error> write_pretty(const nlohmann::json& value);
std::expected<std::string, Error> write_pretty(const nlohmann::ordered_json& value);

}  // namespace vesk::platform::json
