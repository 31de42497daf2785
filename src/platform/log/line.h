#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "platform/log/level.h"

namespace vesk::platform::log {

// A field of an event whose value has been written out.
struct FieldText {
  std::string_view name;
  std::string value;
};

// One output line, line break included:
//   "2024-03-05T10:15:30.123456Z  WARN message name=value name=value\n"
// the UTC time with six fractional digits, the five-character level, the message, then each field
// in the order given, all separated by single blanks. With `colour` the time is dimmed, the level
// coloured by severity and the field names styled with ANSI escape codes. The target is not shown.
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view message, std::span<const FieldText> fields, bool colour);

}  // namespace vesk::platform::log
