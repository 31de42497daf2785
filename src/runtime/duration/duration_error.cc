/*
 * Renders a DurationError as its user message by visiting the variant with Render, which needs an
 * overload for each alternative: one added without it does not compile.
 */
#include "runtime/duration/duration_error.h"

#include <fmt/format.h>

namespace vesk::runtime::duration {
namespace {

struct Render {
  std::string operator()(const DurationError::Empty&) const { return "value was empty"; }
  std::string operator()(const DurationError::NumberExpected& e) const {
    return fmt::format("expected number at {}", e.position);
  }
  std::string operator()(const DurationError::InvalidCharacter& e) const {
    return fmt::format("invalid character at {}", e.position);
  }
  // The number is used twice through its index. For "1.5" it is 1, so the message suggests 1sec or
  // 1ms.
  std::string operator()(const DurationError::UnitNeeded& e) const {
    return fmt::format("time unit needed, for example {0}sec or {0}ms", e.number);
  }
  std::string operator()(const DurationError::UnknownUnit& e) const {
    // A unit holds only ASCII letters and the micro sign, so quoting needs no escapes.
    return fmt::format(
        "unknown time unit \"{}\", supported units: ns, us/µs, ms, sec, min, hours, days, "
        "weeks, months, years (and few variations)",
        e.unit);
  }
  // The error has no field that tells an excessive number from an inexact fraction, so the message
  // names both.
  std::string operator()(const DurationError::Overflow&) const {
    return "number is too large or cannot be represented without a lack of precision "
           "(values below 1ns are not supported)";
  }
};

}  // namespace

std::string DurationError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::duration
