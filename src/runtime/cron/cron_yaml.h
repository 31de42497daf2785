#pragma once

#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"
#include "runtime/cron/cron_schedule.h"

namespace vesk::runtime::cron {

// Reads a cron expression as its text and validates it; the text is kept unchanged. A failed
// validation is the validation message with no prefix.
platform::yaml::Read<CronSchedule> read_cron(const platform::yaml::Value& value);

}  // namespace vesk::runtime::cron
