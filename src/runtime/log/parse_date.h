#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "runtime/log/log_error.h"

namespace vesk::runtime::log {

// The date part of a timestamp: its first ten bytes, which must split at '-' into exactly three
// pieces of 4, 2 and 2 bytes (any characters; digits are not required). A text shorter than ten
// bytes, or whose tenth byte ends inside a multi-byte character, is refused too.
// Failure: InvalidTimestamp carrying the whole text.
std::expected<std::string, LogError> parse_date(std::string_view timestamp);

struct DateParts {
  std::string_view year;   // bytes 0-4
  std::string_view month;  // bytes 5-7
  std::string_view day;    // bytes 8-10
};

// Cuts a date of parse_date into its parts. REQUIRES: `date` came from parse_date.
DateParts split_date(std::string_view date);

}  // namespace vesk::runtime::log
