/*
 * Maps levels to their fixed-width output field, and level names from filter text to thresholds.
 */
#include "platform/log/level.h"

#include <array>
#include <string>

#include "platform/text/ascii_case.h"

namespace vesk::platform::log {

std::string_view level_field(Level level) {
  switch (level) {
    case Level::trace:
      return "TRACE";
    case Level::debug:
      return "DEBUG";
    case Level::info:
      // The leading blank pads the four-letter names to five characters, so that messages line up.
      return " INFO";
    case Level::warn:
      return " WARN";
    case Level::error:
      return "ERROR";
  }
  // Reached only by a value outside the enum; it keeps the width of five.
  return "?????";
}

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
  struct Name {
    std::string_view name;
    LevelFilter level;
  };
  static constexpr std::array<Name, 6> names = {{{"trace", LevelFilter::trace},
                                                 {"debug", LevelFilter::debug},
                                                 {"info", LevelFilter::info},
                                                 {"warn", LevelFilter::warn},
                                                 {"error", LevelFilter::error},
                                                 {"off", LevelFilter::off}}};
  const std::string lower = platform::text::to_ascii_lower(text);
  for (const Name& name : names) {
    // The whole text must match and blanks are not trimmed here: "WARN" is found, " warn" is not.
    if (lower == name.name) return name.level;
  }
  return std::nullopt;
}

}  // namespace vesk::platform::log
