/*
 * Turns a refused cron expression into the message shown to the user, with one formatter for each
 * kind of failure.
 */
#include "runtime/cron/cron_error.h"

#include <fmt/format.h>

namespace vesk::runtime::cron {
namespace {

// std::visit needs an overload for every alternative, so a kind added to the variant without one
// here does not compile.
struct Render {
  std::string operator()(const CronError::FieldCount& e) const {
    return fmt::format("expected 5 fields, got {}", e.found);
  }
  std::string operator()(const CronError::InvalidStep& e) const {
    return fmt::format("invalid step '{}' in {}", e.step, e.field);
  }
  std::string operator()(const CronError::ZeroStep& e) const {
    return fmt::format("step must be > 0 in {}", e.field);
  }
  std::string operator()(const CronError::StepTooLarge& e) const {
    return fmt::format("step {} exceeds max {} for {}", e.step, e.max, e.field);
  }
  std::string operator()(const CronError::InvalidValue& e) const {
    return fmt::format("invalid value '{}' in {}", e.value, e.field);
  }
  // Also covers a reversed range, whose ends may both be within bounds: "30-10" for the minute
  // gives "range 30-10 out of bounds 0-59 for minute".
  std::string operator()(const CronError::RangeOutOfBounds& e) const {
    return fmt::format("range {}-{} out of bounds {}-{} for {}", e.left, e.right, e.min, e.max,
                       e.field);
  }
  std::string operator()(const CronError::ValueOutOfRange& e) const {
    return fmt::format("value {} out of range {}-{} for {}", e.value, e.min, e.max, e.field);
  }
};

}  // namespace

std::string CronError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::cron
