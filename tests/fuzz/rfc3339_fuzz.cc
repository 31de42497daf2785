// Feeds arbitrary bytes to the RFC 3339 reader (timestamps from warehouses, stored records and
// instance metadata). Besides the crash check: an instant read is written back as a timestamp
// that reads as the same instant.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/time/format_time.h"
#include "platform/time/parse_rfc3339.h"

namespace {

using namespace vesk::platform::time;
using vesk::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto instant = parse_rfc3339(text);
  if (!instant) {
    (void)instant.error().to_string();
    return 0;
  }
  require(instant->nanos < 1'000'000'000, "nanoseconds stay below one second");
  const std::string written = format_utc_timestamp(*instant);
  auto again = parse_rfc3339(written);
  require(again.has_value() && *again == *instant, "a timestamp written reads back the same",
          written);
  (void)format_compact_millis(*instant);
  (void)format_micros_z(*instant);
  if (auto sys = instant->to_sys_time()) {
    require(UtcTime::from(*sys) == *instant, "an instant survives the trip through SysTime");
  }
  return 0;
}
