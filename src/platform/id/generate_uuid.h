#pragma once

#include <string>

#include "platform/time/clock.h"

namespace vesk::platform::id {

// A new execution or evaluation id: 36 characters of lower-case hexadecimal in groups of 8, 4,
// 4, 4 and 12 joined by '-', shaped like a version-4 UUID (third group starts with '4', fourth
// with '8', '9', 'a' or 'b'). It is not random: the first two groups are the low 48 bits of the
// clock in nanoseconds since the epoch (zeros before the epoch), the last three a mix of the
// clock, a process-wide call counter and the calling thread, so ids never repeat within the
// process, even under a clock that does not move. Safe from any thread.
std::string generate_uuid(const platform::time::Clock& clock = platform::time::system_clock());

}  // namespace vesk::platform::id
