/*
 * Builds one log line in a single string: UTC time, level, message, then the fields as name=value,
 * ending in a newline. With colour on, escape sequences are put around the parts, and the visible
 * text stays the same.
 */
#include "platform/log/line.h"

#include <fmt/format.h>

#include <iterator>

namespace vesk::platform::log {
namespace {

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view italic = "\x1b[3m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::trace:
      return "\x1b[35m";  // magenta
    case Level::debug:
      return "\x1b[34m";  // blue
    case Level::info:
      return "\x1b[32m";  // green
    case Level::warn:
      return "\x1b[33m";  // yellow
    case Level::error:
      return "\x1b[31m";  // red
  }
  return reset;
}

void append_time(std::string& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds down even before 1970, where a cast would round towards zero. The time of day
  // below is therefore never negative.
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss clock{micros - day};
  // A time 1,500,000 microseconds after the epoch gives 1970-01-01T00:00:01.500000Z.
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                 static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                 static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                 clock.seconds().count(), clock.subseconds().count());
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view message, std::span<const FieldText> fields, bool colour) {
  std::string line;
  line.reserve(64 + message.size());
  if (colour) line += dim;
  append_time(line, time);
  if (colour) line += reset;
  line += ' ';
  if (colour) line += level_colour(level);
  line += level_field(level);
  if (colour) line += reset;
  line += ' ';
  line += message;
  // The blank after the level is already written, so with an empty message the first field must
  // not add another.
  bool first = message.empty();
  for (const FieldText& field : fields) {
    if (!first) line += ' ';
    first = false;
    if (colour) {
      line += italic;
      line += field.name;
      // Ends the italic before dim begins; otherwise the '=' would be shown in both styles.
      line += reset;
      line += dim;
      line += '=';
      line += reset;
    } else {
      line += field.name;
      line += '=';
    }
    line += field.value;
  }
  line += '\n';
  return line;
}

}  // namespace vesk::platform::log
