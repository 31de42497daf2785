// Feeds arbitrary bytes to the duration grammar, as text and as a YAML value. Besides the crash
// check: a duration keeps the text it was read from, and the standard formatting of its span
// parses back to the same span.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/yaml/parser.h"
#include "platform/yaml/value.h"
#include "runtime/duration/duration.h"
#include "runtime/duration/duration_yaml.h"

namespace {

using vesk::fuzz::require;
using vesk::runtime::duration::Duration;
using vesk::runtime::duration::format_span;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto duration = Duration::parse(text);
  if (!duration) {
    (void)duration.error().to_string();
  } else {
    require(duration->text() == text, "a duration keeps its text");
    require(duration->subsec_nanos() < 1'000'000'000, "nanoseconds stay below one second");
    const std::string standard = format_span(duration->secs(), duration->subsec_nanos());
    auto again = Duration::parse(standard);
    require(again.has_value() && *again == *duration,
            "the standard formatting parses back to the same span", standard);
    const auto nanos = duration->as_nanoseconds();
    const Duration saturated = Duration::from_nanos(nanos);
    require(saturated <= *duration, "the span in nanoseconds never exceeds the duration");
  }

  // The same text as the value of a YAML document, read by both modes.
  if (auto document = vesk::platform::yaml::parse_single(text)) {
    for (auto mode : {vesk::platform::yaml::Mode::strict, vesk::platform::yaml::Mode::lenient}) {
      auto read = vesk::runtime::duration::read_duration(
          vesk::platform::yaml::Value::root(*document, mode));
      if (!read) (void)read.error().to_string();
    }
  }
  return 0;
}
