#pragma once

#include <expected>
#include <string_view>

#include "platform/time/time_error.h"
#include "platform/time/utc_time.h"

namespace vesk::platform::time {

// Reads an RFC 3339 date-time with an offset and returns its instant in UTC. The whole text must
// be consumed: "YYYY-MM-DD", then "T", "t" or one space, "HH:MM:SS", an optional "." with one or
// more digits (digits past the ninth are dropped), and "Z", "z" or "+HH:MM"/"-HH:MM" up to 23:59.
// Each field has exactly its number of digits; dates must exist (no February 30); a second of 60
// (a leap second) counts as the first second of the next minute. The instant in UTC must lie in
// the years 0000 to 9999 too, so that it can be written back.
// Failure: TooShort when the text stops early, Invalid for a character that cannot stand where
// it stands, OutOfRange for a field or offset beyond its bounds, TooLong for text after the end.
std::expected<UtcTime, TimeError> parse_rfc3339(std::string_view text);

}  // namespace vesk::platform::time
