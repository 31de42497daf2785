#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/cron/cron_error.h"

namespace vesk::runtime::cron {

// A five-field cron expression (minute, hour, day, month, weekday), validated when it is read
// and then carried unchanged as the text the user wrote; nothing derives fire times from it.
//
// Fields are separated by runs of Unicode white space. Each field is a comma-separated list of
// parts: "*", "*/step", a value, a range "a-b", or a value or range followed by "/step". Values,
// range ends and steps are unsigned 32-bit decimals, optionally with one leading "+". Names such
// as MON or JAN are not part of the grammar.
class CronSchedule {
 public:
  // The schedule holding `text` unchanged, or the first problem found, field by field and part by
  // part from the left.
  static std::expected<CronSchedule, CronError> parse(std::string_view text);

  const std::string& text() const { return text_; }

  friend bool operator==(const CronSchedule&, const CronSchedule&) = default;

 private:
  explicit CronSchedule(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace vesk::runtime::cron
