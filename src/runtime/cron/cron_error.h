#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace vesk::runtime::cron {

// Why a cron expression was refused. `field` is the field's name in messages: "minute", "hour",
// "day", "month" or "weekday". The rendered messages are shown to users without a prefix.
struct CronError {
  struct FieldCount {
    std::size_t found;  // "expected 5 fields, got {}"
  };
  struct InvalidStep {
    std::string step;  // "invalid step '{}' in {}"
    std::string field;
  };
  struct ZeroStep {
    std::string field;  // "step must be > 0 in {}"
  };
  struct StepTooLarge {
    std::uint32_t step;  // "step {} exceeds max {} for {}"
    std::uint32_t max;
    std::string field;
  };
  struct InvalidValue {
    std::string value;  // "invalid value '{}' in {}"
    std::string field;
  };
  struct RangeOutOfBounds {
    std::uint32_t left;  // "range {}-{} out of bounds {}-{} for {}"
    std::uint32_t right;
    std::uint32_t min;
    std::uint32_t max;
    std::string field;
  };
  struct ValueOutOfRange {
    std::uint32_t value;  // "value {} out of range {}-{} for {}"
    std::uint32_t min;
    std::uint32_t max;
    std::string field;
  };

  std::variant<FieldCount, InvalidStep, ZeroStep, StepTooLarge, InvalidValue, RangeOutOfBounds,
               ValueOutOfRange>
      variant;

  std::string to_string() const;
};

}  // namespace vesk::runtime::cron
