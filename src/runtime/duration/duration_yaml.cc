/*
 * Carries durations between YAML scalars and Duration: a refused text becomes a read error tied to
 * its YAML value, and writing uses the kept text, not the span.
 */
#include "runtime/duration/duration_yaml.h"

#include <utility>

namespace vesk::runtime::duration {

platform::yaml::Read<Duration> read_duration(const platform::yaml::Value& value) {
  auto text = platform::yaml::read_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = Duration::parse(*text);
  if (!parsed) return std::unexpected(value.custom(parsed.error().to_string()));
  return std::move(*parsed);
}

void write_duration(platform::yaml::Writer& writer, const Duration& duration) {
  writer.string(duration.text());
}

}  // namespace vesk::runtime::duration
