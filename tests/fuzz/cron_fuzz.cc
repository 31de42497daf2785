// Feeds arbitrary bytes to the cron grammar, as text and as a YAML value. Besides the crash check:
// a schedule keeps the text it was read from, and refusals name a problem.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "platform/yaml/parser.h"
#include "platform/yaml/value.h"
#include "runtime/cron/cron_schedule.h"
#include "runtime/cron/cron_yaml.h"

namespace {

using vesk::fuzz::require;
using vesk::runtime::cron::CronSchedule;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto schedule = CronSchedule::parse(text);
  if (schedule) {
    require(schedule->text() == text, "a schedule keeps its text");
  } else {
    require(!schedule.error().to_string().empty(), "a refusal names its problem");
  }

  if (auto document = vesk::platform::yaml::parse_single(text)) {
    for (auto mode : {vesk::platform::yaml::Mode::strict, vesk::platform::yaml::Mode::lenient}) {
      auto read =
          vesk::runtime::cron::read_cron(vesk::platform::yaml::Value::root(*document, mode));
      if (!read) (void)read.error().to_string();
    }
  }
  return 0;
}
