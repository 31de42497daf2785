/*
 * Checks the shape of a timestamp's first ten bytes and cuts an accepted date at fixed offsets, so
 * the cut relies on the check having passed.
 */
#include "runtime/log/parse_date.h"

#include <cstdint>

namespace vesk::runtime::log {

std::expected<std::string, LogError> parse_date(std::string_view timestamp) {
  const auto refuse = [&] {
    return std::unexpected(LogError{LogError::InvalidTimestamp{std::string(timestamp)}});
  };
  if (timestamp.size() < 10) return refuse();
  // The tenth byte ends a character unless the next byte continues it.
  if (timestamp.size() > 10 && (static_cast<std::uint8_t>(timestamp[10]) & 0xC0) == 0x80) {
    return refuse();
  }
  const std::string_view date = timestamp.substr(0, 10);
  if (date[4] != '-' || date[7] != '-') return refuse();
  for (std::size_t i = 0; i < date.size(); ++i) {
    if (i != 4 && i != 7 && date[i] == '-') return refuse();
  }
  return std::string(date);
}

// The parts are views into the caller's text and must not outlive it: "2024-03-09" gives "2024",
// "03" and "09".
DateParts split_date(std::string_view date) {
  return DateParts{date.substr(0, 4), date.substr(5, 2), date.substr(8, 2)};
}

}  // namespace vesk::runtime::log
