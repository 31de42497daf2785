#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vesk::interface::format {

// The text of a value in a listing table:
//   null "null"; true, false; a number as the JSON writer writes it; a string itself, unquoted;
//   an array its elements' texts joined by ", "; an object "key=value" per member in ascending
//   key order joined by ", ", a member whose value is the empty string giving its key alone.
// Empty arrays and objects give the empty text.
std::string value_to_display(const nlohmann::json& value);

// The text under a column whose path is `path`: member names joined by "." ("evaluation.ready"),
// an empty piece naming the member "". A path that leads nowhere (a missing member, a value that is
// not an object on the way) gives "null", as does a member holding null.
std::string extract_cell(const nlohmann::json& value, std::string_view path);

// The text of a value in an inspection table: null "-"; booleans, numbers and strings as
// value_to_display; an object whose "state" is a string gives that string, followed by " ({})"
// with its "reason" when that is a non-empty string; other arrays and objects their compact JSON
// text, keys sorted.
std::string value_to_cell(const nlohmann::json& value);

}  // namespace vesk::interface::format
