#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::platform::log {

// The severity of an event, from the most verbose to the most severe.
enum class Level : std::uint8_t { trace, debug, info, warn, error };

// A threshold: an event passes when its level is at or above it. `off` lets nothing through.
enum class LevelFilter : std::uint8_t { trace, debug, info, warn, error, off };

// Whether an event of `level` passes `filter`.
constexpr bool passes(Level level, LevelFilter filter) {
  return static_cast<std::uint8_t>(level) >= static_cast<std::uint8_t>(filter);
}

// The five-character level field of an output line: "TRACE", "DEBUG", " INFO", " WARN", "ERROR".
std::string_view level_field(Level level);

// "trace", "debug", "info", "warn", "error" or "off", in any letter case.
std::optional<LevelFilter> parse_level_filter(std::string_view text);

}  // namespace vesk::platform::log
