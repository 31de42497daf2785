#pragma once

#include <string>

#include "platform/time/clock.h"
#include "platform/time/utc_time.h"

namespace vesk::platform::time {

// The timestamp text of every record: RFC 3339 in UTC with the offset "+00:00" and the
// fraction of the second written with none, 3, 6 or 9 digits, the fewest that hold the time
// exactly ("2024-03-05T10:15:30+00:00", "2024-03-05T10:15:30.120+00:00").
std::string format_utc_timestamp(const UtcTime& t);
std::string format_utc_timestamp(SysTime t);

// The compact form that orders file names by time: "%Y%m%dT%H%M%S" then a point, exactly three
// digits of milliseconds (truncated) and "Z" ("20250102T030405.678Z").
std::string format_compact_millis(const UtcTime& t);
std::string format_compact_millis(SysTime t);

// The form of log lines: RFC 3339 with exactly six fraction digits (truncated) and "Z"
// ("2024-03-05T10:15:30.123456Z").
std::string format_micros_z(const UtcTime& t);
std::string format_micros_z(SysTime t);

}  // namespace vesk::platform::time
