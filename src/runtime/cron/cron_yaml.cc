/*
 * Reads a YAML value as text, lets CronSchedule::parse judge it, and reports a refusal as an error
 * of that value.
 */
#include "runtime/cron/cron_yaml.h"

#include <utility>

namespace vesk::runtime::cron {

platform::yaml::Read<CronSchedule> read_cron(const platform::yaml::Value& value) {
  auto text = platform::yaml::read_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = CronSchedule::parse(*text);
  if (!parsed) return std::unexpected(value.custom(parsed.error().to_string()));
  return std::move(*parsed);
}

}  // namespace vesk::runtime::cron
